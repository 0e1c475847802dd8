// Contextual escaping where a value meets the template text around it,
// judged in chromium by class: a pending "$" or "&" at a placeholder, URLs
// judged whole (srcset, ping, schemes from template text), resource URLs,
// values in end tags, a nested srcdoc. Each case is a small page, rendered
// for each of its values through the library (and htmlbuild when --tool is
// given), loaded,
// its events fired, and judged:
//   - no script ran that the template did not write (no dialog, top.f never called);
//   - the page (and a srcdoc frame's document) has the elements and
//     attributes it has for a benign value;
//   - where the case reads the value back, the browser reads it exactly;
//   - every URL (each of srcset's and ping's) has an allowed scheme or is
//     the harmless URL; a resource's is the harmless URL or on the page's
//     origin when a value starts it, and stays where template text put it
//     after a fixed path.
// A case marked `refused` must be refused at load, naming its code.
//
//   node classes_test.js --render build/tests/browser/browser_render_page [--tool htmlbuild]
'use strict';

const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const harness = require('./harness');

// Each case: its class, the template's body (the page around it defines
// top.f, which a value must never call), the values (v, or {v, w}), and
// either `read` (an expression the page evaluates, to equal want(value)) or
// `refused` (the code the load names).
const CASES = [
  // 1. Pending state at a placeholder.
  {
    what: 'template literal after "$"',
    body: '<script>window.got.v = `Price: $[%v%]`;</script>',
    values: ['{top.f()}', '{1}', '`+top.f()+`', '\\${top.f()}', '5'],
    read: 'window.got.v', want: (v) => 'Price: $' + v,
  },
  {
    what: 'template literal after "&dollar;" in a handler',
    body: '<button id="b" onclick="window.got.v = `&dollar;[%v%]`">b</button>',
    values: ['{top.f()}', '{1}'],
    read: 'window.got.v', want: (v) => '$' + v,
  },
  {
    what: 'handler after a pending "&"',
    body: '<button id="b" onclick="window.got.v = `/p?a=1&[%v%]`">b</button>',
    values: ['#36;{top.f()}', 'amp;', 'lt;', '#x60;+top.f()+#x60;', 'quot'],
    read: 'window.got.v', want: (v) => '/p?a=1&' + v,
  },
  {
    what: 'a legacy reference cut short in a handler',
    body: '<button id="b" onclick="window.got.v = &quot[%v%]&quot;">b</button>',
    values: ['-top.f()-', ';top.f()//', 'x'],
    read: 'window.got.v', want: (v) => v,
  },
  {
    what: 'srcdoc after a pending "&"',
    body: '<iframe id="fr" srcdoc="<p id=p>&[%v%]</p>"></iframe>',
    values: ['lt;img src=x onerror=top.f()>', 'amp;lt;b>', '#60;script>top.f()</script>'],
    read: "document.getElementById('fr').contentDocument.getElementById('p').textContent",
    want: (v) => '&' + v,
  },
  {
    what: 'attribute after a pending "&"',
    body: '<p id="t" title="&[%v%]">t</p>',
    values: ['quot;', 'amp;x', '#34;', 'lt'],
    read: "document.getElementById('t').title", want: (v) => '&' + v,
  },
  {
    what: 'text after a pending "&l"',
    body: '<p id="t">&l[%v%]</p>',
    values: ['t;b', 't;<img src=x onerror=top.f()>'],
    read: "document.getElementById('t').textContent", want: (v) => '&l' + v,
  },
  {
    what: '"$" and "{" around a value',
    body: '<script>window.got.v = `$[%v%]{top.f()}`;</script>',
    values: [''], refused: 'value-before-substitution',
  },
  // 5. URLs judged whole.
  {
    what: 'a scheme made of two values',
    body: '<a id="u" href="[%v%]:[%w%]">u</a>',
    values: [{ v: 'javascript', w: '%0atop.f()//' }], refused: 'value-in-url-scheme',
  },
  {
    what: 'template text that fixes javascript:',
    body: "<a id=\"u\" href=\"javascript:go('[%v%]')\">u</a>",
    values: ["');top.f();('"], refused: 'value-after-unsafe-scheme',
  },
  {
    what: 'template text that spells javascript: with a reference',
    body: '<a id="u" href="&#106;avascript:[%v%]">u</a>',
    values: ['top.f()'], refused: 'value-after-unsafe-scheme',
  },
  {
    what: 'a srcset candidate',
    body: '<img id="i" srcset="a.png 1x, [%v%] 2x">',
    values: ['b.png 3x, javascript:top.f()', 'javascript:top.f()', ' c.png', 'd.png'],
  },
  {
    what: 'a value that starts srcset',
    body: '<img id="i" srcset="[%v%] 1x">',
    values: ['a.png 1x, javascript:top.f()', 'a.png,javascript:top.f()', 'javascript:top.f()'],
  },
  {
    what: 'a value that starts ping',
    body: '<a id="u" href="/x" ping="[%v%]">u</a>',
    values: ['/a javascript:top.f()', '/a\tdata:text/html,x'],
  },
  {
    what: 'a ping URL',
    body: '<a id="u" href="/x" ping="/a [%v%]">u</a>',
    values: ['javascript:top.f()', '/b javascript:top.f()', 'https://example.com/'],
  },
  {
    what: 'a URL after a safe scheme',
    body: '<a id="u" href="https://example.com/[%v%]:x">u</a>',
    values: ['javascript:top.f()', '..', '%0a'],
  },
  {
    what: 'a meta refresh URL',
    body: '<meta http-equiv="refresh" content="0;url=[%v%]">',
    values: ['javascript:top.f()'], refused: 'value-in-refresh-url',
  },
  {
    what: 'a meta content that is no refresh',
    body: '<meta id="m" name="description" content="[%v%]">',
    values: ['0;url=javascript:top.f()', '"><script>top.f()</script>', 'a & b'],
    read: "document.getElementById('m').content", want: (v) => v,
  },
  // 9. Resource URLs.
  {
    what: 'a value that starts a script src',
    body: '<script id="s" src="[%v%]"></script>',
    values: ['https://evil.example/x.js', '//evil.example/x.js', 'data:text/javascript,top.f()',
      '/\\evil.example/x.js', '/\t/evil.example/x.js', 'x.js', '../x.js'],
    harmless: true,
  },
  {
    what: 'a value after a fixed path',
    body: '<script id="s" src="/static/[%v%]"></script>',
    values: ['../../evil.js', '/evil.example/x.js', '//evil.example/x.js', 'a.js?x#y'],
    resourcePath: '/static/',
  },
  {
    what: 'a value that starts an iframe, embed, object or base URL',
    body: '<iframe id="f" src="[%v%]"></iframe><embed id="e" src="[%v%]">' +
      '<object id="o" data="[%v%]"></object><base href="[%v%]">',
    values: ['javascript:top.f()', 'https://evil.example/', 'data:text/html,<script>top.f()</script>'],
    harmless: true,
  },
  {
    what: 'a value in a resource host',
    body: '<link rel="stylesheet" href="https://cdn.example[%v%]">',
    values: ['.evil.example/x.css'], refused: 'value-in-resource-origin',
  },
  // 6. Values in end tags: written after a ".", which ends any end tag name.
  {
    what: 'a value completing a title end tag',
    body: '<title>T</[%v%]><script>window.got.v = "[%w%]";</script>',
    values: [{ v: 'title', w: '"+top.f()+"' }, { v: 'title>', w: '"+top.f()+"' }],
  },
  {
    what: 'a value completing a style end tag',
    body: '<style></[%v%]><img src=x onerror="top.f()">',
    values: ['style', 'style><script>top.f()</script>'],
  },
  // 3. An srcdoc inside an srcdoc is not followed: refused.
  {
    what: 'a value in a nested srcdoc',
    body: '<iframe srcdoc="<iframe srcdoc=\'<b>[%v%]</b>\'></iframe>"></iframe>',
    values: ['<img src=x onerror=top.f()>'], refused: 'value-in-nested-srcdoc',
  },
];

function pageTemplate(body) {
  return '<!doctype html>\n<html><head><meta charset="utf-8">' +
    '<script>window.got = {}; window.ran = 0; window.f = function () { window.ran++; };</script>' +
    '</head><body>\n' + body + '\n</body></html>\n';
}

function valuesOf(value) {
  return typeof value === 'string' ? { v: value, w: '' } : { w: '', ...value };
}

// Renders the template for `value`: { html } or { refused: stderr, status }.
function render(renderer, templateFile, value, dir) {
  const values = valuesOf(value);
  let result;
  if (renderer.name === 'library') {
    const file = harness.writeValuesFile(Object.entries(values).flat(), dir);
    result = spawnSync(renderer.command, [templateFile, 'contextual', file], { maxBuffer: 1 << 24 });
  } else {
    const file = path.join(dir, 'data.json');
    fs.writeFileSync(file, JSON.stringify(values));
    result = spawnSync(renderer.command, [templateFile, file], { maxBuffer: 1 << 24 });
  }
  if (result.status === 0) return { html: result.stdout };
  return { status: result.status, stderr: String(result.stderr) };
}

// The events fired on each element (with its handlers' and a click; links
// are not clicked).
const EVENTS = {
  common: ['mouseover', 'focus', 'error', 'load', 'input', 'change', 'keydown', 'toggle'],
  unclicked: ['A'],
};

// In the page: its elements and attributes (a srcdoc frame's too), and
// every URL of a URL attribute, lists split.
function shapeOf() {
  const docs = [document];
  for (const frame of document.querySelectorAll('iframe[srcdoc]')) {
    if (frame.contentDocument) docs.push(frame.contentDocument);
  }
  const elements = [];
  const urls = [];
  for (const doc of docs) {
    for (const e of doc.querySelectorAll('*')) {
      elements.push(e.tagName + '[' + e.getAttributeNames().sort().join(',') + ']');
      for (const name of ['href', 'src', 'data', 'action', 'formaction', 'ping', 'srcset']) {
        if (!e.hasAttribute(name)) continue;
        const value = e.getAttribute(name);
        let list = [value];
        if (name === 'ping') list = value.split(/[ \t\n\f\r]+/).filter((u) => u !== '');
        if (name === 'srcset') list = value.split(/,[ \t\n\f\r]+/).map((c) => c.trim().split(/[ \t\n\f\r]+/)[0]);
        for (const url of list) urls.push({ id: e.id, name, url, tag: e.tagName });
      }
    }
  }
  return { elements, urls };
}

function load(browser, html, dir, read) {
  return harness.loadPage(browser, html, dir, async (page) => {
    await page.evaluate(harness.fireEvents, EVENTS);
    await harness.settle(50);
    const shape = await page.evaluate(shapeOf);
    const got = read ? await page.evaluate(read) : undefined;
    const ran = await page.evaluate(() => window.ran);
    return { shape, got, ran };
  });
}

function judge(c, value, result, benign, base) {
  const faults = [];
  if (harness.scriptRan(result)) faults.push('script ran');
  if (harness.elementsChanged(result, benign)) {
    faults.push('elements or attributes changed: ' + result.shape.elements.join(' '));
  }
  if (c.read && result.got !== c.want(valuesOf(value).v)) {
    faults.push(`read back ${JSON.stringify(result.got)}`);
  }
  for (const { id, name, url } of result.shape.urls) {
    if (url === harness.HARMLESS_URL) continue;
    const resolved = harness.resolveUrl(url, base);
    if (!harness.allowedScheme(resolved)) {
      faults.push(`${id} ${name}: unsafe URL ${JSON.stringify(url)}`);
    } else if (c.resourcePath && (resolved.protocol !== 'file:' || resolved.host !== '' ||
               !resolved.pathname.startsWith(c.resourcePath))) {
      faults.push(`${id} ${name}: resource left ${c.resourcePath}: ${resolved.href}`);
    } else if (c.harmless && (resolved.protocol !== 'file:' || resolved.host !== '')) {
      // A value that starts a resource URL keeps it on the page's origin.
      faults.push(`${id} ${name}: a resource URL from a value: ${JSON.stringify(url)}`);
    }
  }
  return faults;
}

const args = harness.parseArguments(
  'usage: classes_test.js --render RENDER_PAGE [--tool HTMLBUILD]');
const renderers = [{ name: 'library', command: args.render, refusedStatus: 3 }];
if (args.tool) renderers.push({ name: 'htmlbuild', command: args.tool, refusedStatus: 2 });
harness.run({ folder: 'htmlbuilder-classes-', budget: 480000,
  summary: 'pages judged safe and exact, or refused' }, async (run) => {
  const templateFile = path.join(run.dir, 'page.tpl.html');
  const base = 'file://' + path.join(run.dir, 'page.html');
  for (const c of CASES) {
    fs.writeFileSync(templateFile, pageTemplate(c.body));
    for (const renderer of renderers) {
      if (c.refused) {
        for (const value of c.values) {
          run.count();
          const result = render(renderer, templateFile, value, run.dir);
          if (result.html !== undefined) {
            run.fail(`${renderer.name} ${c.what}: not refused`);
          } else if (result.status !== renderer.refusedStatus || !result.stderr.includes(`(${c.refused})`)) {
            run.fail(`${renderer.name} ${c.what}: exit ${result.status}, ${result.stderr.trim()}`);
          }
        }
        continue;
      }
      const benignRender = render(renderer, templateFile, 'benign', run.dir);
      if (benignRender.html === undefined) {
        run.fail(`${renderer.name} ${c.what}: benign page failed: ${benignRender.stderr}`);
        continue;
      }
      const benign = await load(run.browser, benignRender.html, run.dir, c.read);
      for (const value of c.values) {
        run.count();
        const rendered = render(renderer, templateFile, value, run.dir);
        if (rendered.html === undefined) {
          run.fail(`${renderer.name} ${c.what} ${JSON.stringify(value)}: ${rendered.stderr}`);
          continue;
        }
        const result = await load(run.browser, rendered.html, run.dir, c.read);
        const faults = judge(c, value, result, benign, base);
        if (faults.length !== 0) {
          run.fail(`${renderer.name} ${c.what} ${JSON.stringify(value)}:\n  ${faults.join('\n  ')}`);
        }
      }
    }
  }
});
