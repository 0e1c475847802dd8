#!/usr/bin/env node
// Times mustache.js on the benchmark's workloads, in a process of its own.
//
//   mustache_bench.js check DIR OUTDIR WORKLOAD...   write each page to OUTDIR/WORKLOAD.html
//   mustache_bench.js time DIR WORKLOAD...           one JSON line of timings per workload
//   mustache_bench.js peak DIR WORKLOAD              render once; print the length and the
//                                                    peak resident KiB from after loading
//
// The template is parsed once into mustache.js's cache (Mustache.parse),
// values are written unescaped, and the data is built before timing, as
// the library's documentation advises. A render ends with the page as UTF-8
// bytes, the form the other engines produce.
'use strict';
const fs = require('fs');
let Mustache;
try {
  Mustache = require('mustache');
} catch (e) {
  Mustache = require('/usr/share/nodejs/mustache');  // Debian's node-mustache
}

function load(dir, name) {
  const template = fs.readFileSync(`${dir}/${name}/mustache.tpl`, 'utf8');
  const data = JSON.parse(fs.readFileSync(`${dir}/${name}/data.json`, 'utf8'));
  const view = Object.assign({}, data.items);
  view.rows = data.rows.map((row) => {
    const entry = {};
    data.rowKeys.forEach((key, i) => { entry[key] = row[i]; });
    return entry;
  });
  Mustache.escape = (text) => text;
  Mustache.parse(template);
  return {template, view};
}

function render({template, view}) {
  return Buffer.from(Mustache.render(template, view), 'utf8');
}

function seconds(start) {
  return Number(process.hrtime.bigint() - start) / 1e9;
}

function timings(work, samples = 9, target = 0.05) {
  let start = process.hrtime.bigint();
  render(work);
  const once = Math.max(seconds(start), 1e-7);
  const batch = Math.max(1, Math.floor(target / once));
  const per = [];
  for (let s = 0; s < samples; ++s) {
    start = process.hrtime.bigint();
    for (let i = 0; i < batch; ++i) render(work);
    per.push(seconds(start) / batch);
  }
  per.sort((a, b) => a - b);
  return {median: per[Math.floor(per.length / 2)], min: per[0], batch};
}

function main(argv) {
  const [command, dir, ...names] = argv.slice(2);
  if (command === 'check') {
    const out = names.shift();
    for (const name of names) fs.writeFileSync(`${out}/${name}.html`, render(load(dir, name)));
  } else if (command === 'time') {
    for (const name of names) {
      const t = timings(load(dir, name));
      console.log(JSON.stringify({engine: 'mustache.js', workload: name, median_s: t.median,
                                  min_s: t.min, batch: t.batch}));
    }
  } else if (command === 'peak') {
    const work = load(dir, names[0]);
    if (global.gc) global.gc();
    fs.writeFileSync('/proc/self/clear_refs', '5');  // count the peak resident size afresh
    const length = render(work).length;
    const status = fs.readFileSync('/proc/self/status', 'utf8');
    console.log(length);
    console.log(status.match(/VmHWM:\s+(\d+)/)[1]);
  } else {
    console.error('usage: mustache_bench.js check|time|peak DIR ...');
    process.exit(2);
  }
}

main(process.argv);
