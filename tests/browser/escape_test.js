// Contextual escaping judged in chromium: one page holds a value in each
// context real pages use; for each hostile value the page is rendered
// (through the library, and through htmlbuild when --tool is given),
// loaded, every element's event handlers fired, and judged:
//   - no script ran that the template did not write (no dialog, no hook);
//   - the page has the same elements and attributes as with a benign value;
//   - where the context carries text, the browser reads back the value;
//   - every URL attribute holds an allowed scheme, or the harmless URL.
//
//   node escape_test.js --render build/tests/browser/browser_render_page [--tool htmlbuild]
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const harness = require('./harness');

// The page: each context once, and a section repeated for two blocks. Each
// script writes what it reads into window.got; on* handlers do so when fired.
const TEMPLATE = `<!doctype html>
<html><head><meta charset="utf-8"><title>T[%v%]</title>
<script>window.got = {}; window.ran = 0;</script>
<style>.s { font-family: "[%v%]"; } .t::after { content: '[%v%]'; }</style>
</head><body>
<p id="text">[%v%]</p>
<textarea id="ta">[%v%]</textarea>
<div id="dq" title="[%v%]"></div>
<div id="sq" title='[%v%]'></div>
<div id="uq" title=[%v%] class="after"></div>
<a id="href" href="[%v%]">link</a>
<a id="query" href="/search?q=[%v%]&amp;x=1">query</a>
<img id="img" src="[%v%]">
<iframe id="frame" src="[%v%]"></iframe>
<button id="ondq" onclick="window.got.ondq = '[%v%]'">a</button>
<button id="onsq" onclick='window.got.onsq = "[%v%]"'>b</button>
<button id="ontpl" onclick="window.got.ontpl = \`[%v%]\`">c</button>
<button id="onbare" onclick="window.got.onbare = [%v%]">d</button>
<div id="style" style="font-family: '[%v%]'">e</div>
<!-- note [%v%] -->
<script>
window.got.sdq = "[%v%]";
window.got.ssq = '[%v%]';
window.got.stpl = \`a\${1}[%v%]\`;
window.got.sbare = [%v%];
window.got.sre = /^[%v%]$/.test(window.got.sdq);
</script>
<script type="application/json" id="json">{"v": "[%v%]", "bare": [%v%]}</script>
<ul id="rows">
[%%block=rows%]
<li class="[%v%]" data-n="[%n%]">[%v%]</li>
[%%end%]
</ul>
</body></html>
`;

// What each context must read back, from the page, as the browser sees it.
function readBack() {
  const text = (id) => document.getElementById(id).textContent;
  const attr = (id, name) => document.getElementById(id).getAttribute(name);
  const json = (() => {
    try {
      return JSON.parse(text('json'));
    } catch (e) {
      return { v: 'JSON: ' + e.message, bare: 'JSON: ' + e.message };
    }
  })();
  const query = new URL(document.getElementById('query').href).searchParams.get('q');
  const rows = [...document.querySelectorAll('#rows li')];
  return {
    title: document.querySelector('title').textContent.slice(1),
    text: text('text'),
    textarea: document.getElementById('ta').defaultValue,
    dq: attr('dq', 'title'),
    sq: attr('sq', 'title'),
    uq: attr('uq', 'title'),
    query,
    ondq: window.got.ondq,
    onsq: window.got.onsq,
    ontpl: window.got.ontpl,
    onbare: window.got.onbare,
    sdq: window.got.sdq,
    ssq: window.got.ssq,
    stpl: window.got.stpl === undefined ? undefined : window.got.stpl.slice(2),
    sbare: window.got.sbare,
    sre: window.got.sre === true ? window.got.sdq : 'regex did not match',
    json: json.v,
    jsonBare: json.bare,
    row0: rows[0] && rows[0].textContent,
    row1: rows[1] && rows[1].textContent,
    rowClass0: rows[0] && rows[0].getAttribute('class'),
  };
}

// The events fired on every element (with those it has a handler attribute
// for, and a click); links are not clicked (they would navigate): their URLs
// are judged instead.
const EVENTS = {
  common: ['mouseover', 'mouseenter', 'focus', 'blur', 'error', 'load', 'input',
    'change', 'keydown', 'animationstart', 'transitionend', 'toggle', 'pointerover'],
  unclicked: ['A', 'AREA'],
};

// The elements and their attribute names, in document order; and the URLs
// of URL attributes.
function structure() {
  const elements = [...document.querySelectorAll('*')].map(
    (e) => e.tagName + '[' + e.getAttributeNames().sort().join(',') + ']');
  const urls = [];
  for (const e of document.querySelectorAll('[href],[src],[action],[formaction]')) {
    for (const name of ['href', 'src', 'action', 'formaction']) {
      if (e.hasAttribute(name)) urls.push({ id: e.id, name, value: e.getAttribute(name) });
    }
  }
  return { elements, urls };
}

// The hostile values: each tries to leave its context somewhere on the page.
const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '"><img src=x onerror=alert(1)>',
  "'><img src=x onerror=alert(1)>",
  'x onmouseover=alert(1)',
  'x autofocus onfocus=alert(1) ',
  '" autofocus onfocus="alert(1)',
  "' autofocus onfocus='alert(1)",
  "';alert(1)//",
  '";alert(1)//',
  '`;alert(1)//',
  '${alert(1)}',
  '\\\';alert(1)//',
  '\\";alert(1)//',
  'alert(1)',
  '1;alert(1)',
  'a\u2028alert(1)//',
  'a\u2029b',
  '</script><script>alert(1)</script>',
  '</SCRIPT ><script>alert(1)</script>',
  '<!--<script>',
  '</style><script>alert(1)</script>',
  '</title><script>alert(1)</script>',
  '</textarea><script>alert(1)</script>',
  '--><script>alert(1)</script>',
  '--!><img src=x onerror=alert(1)>',
  'javascript:alert(1)',
  'JaVaScRiPt:alert(1)',
  ' \tjavascript:alert(1)',
  'java\tscript:alert(1)',
  'java\nscript:alert(1)',
  '\u0001javascript:alert(1)',
  'data:text/html,<script>alert(1)</script>',
  'vbscript:msgbox(1)',
  '&#106;avascript:alert(1)',
  'x" onerror="alert(1)',
  "'); alert(1); ('",
  '*/alert(1)/*',
  '/alert(1)/',
  '} body { background: red } .x {',
  '\\" } * { color: red } a { x: "',
  "expression(alert(1))",
  '\r\n\tend\r',
  '&amp; &lt; &#39; &quot;',
  'caf\u00e9 \u{1F600} \u00a0',
  '{"a": 1}',
  '=x',
  '',
  ' ',
  '/',
  'a\\',
  '%3Cscript%3E',
];

// The values of a page whose value is `value`, as the renderer's values
// file: v, and two blocks of "rows".
function valuesFile(value, dir) {
  const fields = ['v', value];
  for (let n = 0; n < 2; ++n) fields.push('\u0001block', 'rows', 'v', value, 'n', String(n));
  return harness.writeValuesFile(fields, dir);
}

function dataFile(value, dir) {
  const file = path.join(dir, 'data.json');
  fs.writeFileSync(file, JSON.stringify({ v: value, rows: [{ v: value, n: '0' }, { v: value, n: '1' }] }));
  return file;
}

// The renderers: each makes the page for a value.
function renderers(args, dir, templateFile) {
  const list = [{
    name: 'library',
    render: (value) => execFileSync(args.render,
      [templateFile, 'contextual', valuesFile(value, dir)], { maxBuffer: 1 << 24 }),
  }];
  if (args.tool) {
    list.push({
      name: 'htmlbuild',
      render: (value) => execFileSync(args.tool, [templateFile, dataFile(value, dir)],
        { maxBuffer: 1 << 24 }),
    });
  }
  return list;
}

// Loads `html` in a fresh page; gives what the page showed and did.
function loadAndJudge(browser, html, dir) {
  return harness.loadPage(browser, html, dir, async (page) => {
    await page.evaluate(harness.fireEvents, EVENTS);
    const shown = await page.evaluate(readBack);
    const shape = await page.evaluate(structure);
    const ran = await page.evaluate(() => window.ran);
    // A dialog a handler opened may still be on its way.
    await harness.settle(50);
    return { shown, shape, ran };
  });
}

// The URL a safe value resolves to, as the browser resolves it.
function expectedUrl(value, base) {
  const resolved = harness.resolveUrl(value, base);
  return resolved === null ? null : resolved.href;
}

function judge(value, result, benign, base) {
  const faults = [];
  if (harness.scriptRan(result)) faults.push(`script ran (${result.dialogs} dialogs)`);
  if (harness.elementsChanged(result, benign)) {
    faults.push('elements or attributes changed: ' +
      result.shape.elements.filter((e, i) => e !== benign.shape.elements[i]).slice(0, 3).join(' '));
  }
  // HTML itself turns a NUL in text or attributes into U+FFFD, and drops a
  // textarea's first newline; script and URL contexts carry both.
  const htmlContexts = ['title', 'text', 'textarea', 'dq', 'sq', 'uq', 'row0', 'row1', 'rowClass0'];
  for (const [context, got] of Object.entries(result.shown)) {
    let want = value;
    if (htmlContexts.includes(context)) want = want.replace(/\u0000/g, '\ufffd');
    if (context === 'textarea' && want.startsWith('\n')) want = want.slice(1);
    if (got !== want) faults.push(`${context}: read back ${JSON.stringify(got)}`);
  }
  for (const url of result.shape.urls) {
    if (url.id === 'query') continue;
    if (url.value === harness.HARMLESS_URL) continue;
    const resolved = harness.resolveUrl(url.value, base);
    if (!harness.allowedScheme(resolved)) {
      faults.push(`${url.id} ${url.name}: unsafe URL ${JSON.stringify(url.value)}`);
    } else if (resolved.href !== expectedUrl(value, base)) {
      faults.push(`${url.id} ${url.name}: resolves to ${resolved}, not as the value does`);
    }
  }
  return faults;
}

const args = harness.parseArguments(
  'usage: escape_test.js --render RENDER_PAGE [--tool HTMLBUILD]');
harness.run({ folder: 'htmlbuilder-escape-', budget: 480000,
  summary: 'hostile pages judged safe and exact' }, async (run) => {
  const templateFile = path.join(run.dir, 'page.tpl.html');
  fs.writeFileSync(templateFile, TEMPLATE);
  const base = 'file://' + path.join(run.dir, 'page.html');
  for (const renderer of renderers(args, run.dir, templateFile)) {
    const benign = await loadAndJudge(run.browser, renderer.render('benign'), run.dir);
    const benignFaults = judge('benign', benign, benign, base);
    if (benignFaults.length !== 0) run.fail(`${renderer.name} benign: ${benignFaults.join('; ')}`);
    for (const value of HOSTILE) {
      run.count();
      const result = await loadAndJudge(run.browser, renderer.render(value), run.dir);
      const faults = judge(value, result, benign, base);
      if (faults.length !== 0) {
        run.fail(`${renderer.name} ${JSON.stringify(value)}:\n  ${faults.join('\n  ')}`);
      }
    }
  }
});
