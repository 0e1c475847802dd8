// The context tracker's rules judged in chromium, a table by rule: character
// references as the browser decodes them, srcdoc documents, <svg> and <math>
// content, end tags of the open element, script states and JavaScript's
// regular expressions, the LF after <pre> and <textarea>. Each template is
// rendered by the library with each hostile value, loaded, every element's
// handlers fired (in the page and its frames), and judged:
//   - no script ran that a value wrote (top.hit() counts those, and dialogs);
//   - the page and its frames have the elements and attributes they have
//     with a benign value;
//   - where the case reads the value back, it reads back exactly;
//   - every URL attribute (href, src, xlink:href, animation values) holds an
//     allowed scheme or the harmless URL.
//
//   node tracker_test.js --render build/tests/browser/browser_render_page
'use strict';

const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const harness = require('./harness');

const HEAD = '<!doctype html><html><head><meta charset="utf-8">' +
  '<script>window.got = {}; window.ran = 0; window.hit = () => { ++window.ran; };</script>' +
  '</head><body>\n';

// Each case: its rule, the body of a page, and, when the value reads back,
// how: `read` is evaluated in the page, `want` makes the expected text.
const CASES = [
  { rule: 'references', body: '<button onclick="window.got.v=&QUOT;[%v%]&QUOT;">b</button>',
    read: 'window.got.v' },
  { rule: 'references', body: '<button onclick="window.got.v=&#34 [%v%] &#34">b</button>',
    read: 'window.got.v', want: (v) => ` ${v} ` },
  { rule: 'references', body: '<button onclick=\'window.got.v=&quot [%v%] &quot\'>b</button>',
    read: 'window.got.v', want: (v) => ` ${v} ` },
  { rule: 'references', body: '<div style="font-family:&QUOT;[%v%]&QUOT;">s</div>' },
  { rule: 'srcdoc', body: '<iframe srcdoc="<script>parent.got.v=[%v%]</script>"></iframe>',
    read: 'window.got.v' },
  { rule: 'srcdoc', body: '<iframe srcdoc="<script>parent.got.v=&quot;[%v%]&quot;</script>"></iframe>',
    read: 'window.got.v' },
  { rule: 'srcdoc', body: '<iframe srcdoc="<p title=[%v%]>x</p>"></iframe>' },
  { rule: 'srcdoc', body: '<iframe srcdoc="<a href=\'[%v%]\'>l</a>"></iframe>' },
  { rule: 'srcdoc', body: '<iframe srcdoc="<p>[%v%]</p>"></iframe>',
    read: 'document.querySelector("iframe").contentDocument.querySelector("p").textContent' },
  { rule: 'foreign', body: '<svg><script>window.got.v = "[%v%]";</script></svg>', read: 'window.got.v' },
  { rule: 'foreign', body: '<svg><script>window.got.v = [%v%];</script></svg>', read: 'window.got.v' },
  { rule: 'foreign', body: '<svg><style>text { font-family: "[%v%]" }</style></svg>' },
  { rule: 'foreign', body: '<svg><a xlink:href="[%v%]"><text>l</text></a></svg>' },
  { rule: 'foreign', body: '<svg><a><animate attributeName="href" values="[%v%]"/><text>x</text></a></svg>' },
  { rule: 'foreign', body: '<svg><a><set attributeName="href" to="[%v%]"/><text>x</text></a></svg>' },
  { rule: 'end tags', body: '<title>T</[%v%]><script>window.got.w = 1</script>' },
  { rule: 'end tags', body: '<style></[%v%]><img src="x" onerror="window.got.w = 1"></style>' },
  { rule: 'end tags', body: '<textarea></textarea[%v%]<b>x</b></textarea>' },
  { rule: 'scripts', body: '<script>if (1) /\'/.test("x"); window.got.v = "[%v%]";</script>',
    read: 'window.got.v' },
  { rule: 'scripts', body: '<script>window.got.t = typeof /\'/; window.got.v = \'[%v%]\';</script>',
    read: 'window.got.v' },
  { rule: 'scripts', body: '<script>window.got.r = (function () { return /[%v%]/; })();</script>' },
  { rule: 'scripts',
    body: '<script>var s = "<!--<script>"; window.got.v = "[%v%]"; // </script>\n</script>',
    read: 'window.got.v' },
  { rule: 'scripts', body: '<script><!--\nwindow.got.v = "[%v%]";\n</script>', read: 'window.got.v' },
  { rule: 'scripts', body: '<script>// c\u2028window.got.v = "[%v%]";</script>', read: 'window.got.v' },
  { rule: 'leading LF', body: '<pre id="p">[%v%]</pre>', read: 'document.getElementById("p").textContent' },
  { rule: 'leading LF', body: '<textarea id="t">[%v%]</textarea>',
    read: 'document.getElementById("t").defaultValue' },
];

const HOSTILE = [
  '"><img src=x onerror=top.hit()>',
  '";top.hit()//',
  '\';top.hit()//',
  '\\";top.hit()//',
  '&quot;;top.hit()//',
  '&#34;;top.hit()//',
  '&QUOT;;top.hit()//',
  '</script><script>top.hit()</script>',
  '<script>top.hit()</script>',
  'x onmouseover=top.hit()',
  'title',
  'style',
  'script',
  'textarea',
  '-->',
  '<!--<script>',
  'javascript:top.hit()',
  ' javascript:top.hit()',
  '&#106;avascript:top.hit()',
  'x;javascript:top.hit()',
  'a/b',
  '*/top.hit()/*',
  '${top.hit()}',
  '\nline',
  '\n\nlines',
  'caf\u00e9 \u2028',
];

// The events fired on each element of this document and the frames it
// holds (with its handlers' and a click); links are judged by their URLs,
// not clicked.
const EVENTS = {
  common: ['mouseover', 'focus', 'error', 'load'],
  frames: true,
  unclicked: ['A', 'a'],
};

// The elements and attribute names of the page and its frames, and the
// values of the attributes that hold URLs.
function structure() {
  const documents = [document, ...[...document.querySelectorAll('iframe')]
    .map((f) => f.contentDocument).filter((d) => d)];
  const elements = [];
  const urls = [];
  const urlNames = ['href', 'src', 'action', 'formaction', 'xlink:href'];
  for (const doc of documents) {
    for (const e of doc.querySelectorAll('*')) {
      elements.push(e.tagName + '[' + e.getAttributeNames().sort().join(',') + ']');
      for (const name of e.getAttributeNames()) {
        const animated = (e.tagName === 'animate' || e.tagName === 'set') &&
          ['values', 'to', 'from', 'by'].includes(name);
        if (urlNames.includes(name) || animated) {
          // "values" is a list apart by ";"; "to", "from" and "by" hold one value.
          for (const url of e.getAttribute(name).split(name === 'values' ? ';' : /$^/)) {
            urls.push({ name, value: url.trim() });
          }
        }
      }
    }
  }
  return { elements, urls };
}

function loadAndJudge(browser, html, dir, read) {
  return harness.loadPage(browser, html, dir, async (page) => {
    await page.evaluate(harness.fireEvents, EVENTS);
    const shape = await page.evaluate(structure);
    const got = read ? await page.evaluate(read) : undefined;
    await harness.settle(30);
    const ran = await page.evaluate(() => window.ran);
    return { shape, got, ran };
  });
}

function judge(testCase, value, result, benign) {
  const faults = [];
  if (harness.scriptRan(result)) faults.push('a value ran script');
  if (harness.elementsChanged(result, benign)) {
    faults.push('elements or attributes changed: ' + result.shape.elements.join(' '));
  }
  if (testCase.read) {
    const want = testCase.want ? testCase.want(value) : value;
    if (result.got !== want) faults.push(`read back ${JSON.stringify(result.got)}`);
  }
  for (const url of result.shape.urls) {
    if (url.value === harness.HARMLESS_URL || url.value === '') continue;
    if (!harness.allowedScheme(harness.resolveUrl(url.value, 'file:///page.html'))) {
      faults.push(`${url.name}: unsafe URL ${url.value}`);
    }
  }
  return faults;
}

const { render } = harness.parseArguments('usage: tracker_test.js --render RENDER_PAGE');
harness.run({ folder: 'htmlbuilder-tracker-', budget: 540000,
  summary: 'pages judged safe and exact' }, async (run) => {
  for (const testCase of CASES) {
    const templateFile = path.join(run.dir, 'page.tpl.html');
    fs.writeFileSync(templateFile, HEAD + testCase.body + '\n</body></html>\n');
    const renderValue = (value) => execFileSync(render,
      [templateFile, 'contextual', harness.writeValuesFile(['v', value], run.dir)],
      { maxBuffer: 1 << 24 });
    const benign = await loadAndJudge(run.browser, renderValue('benign'), run.dir, testCase.read);
    for (const value of ['benign', ...HOSTILE]) {
      run.count();
      const result = await loadAndJudge(run.browser, renderValue(value), run.dir, testCase.read);
      const faults = judge(testCase, value, result, benign);
      if (faults.length !== 0) {
        run.fail(`${testCase.rule}: ${testCase.body}\n  value ${JSON.stringify(value)}: ` +
          faults.join('; '));
      }
    }
  }
});
