// What the browser tests of escaping share: their arguments, the renderer's
// values file, the run (chromium, a scratch folder, a time budget, the
// tally), the loading of one page with its dialogs counted, the firing of
// its events, and the checks every judge makes. Each test keeps its cases,
// what it reads from a page, and the words of its failures.
//
//   const harness = require('./harness');
//   harness.run({ folder: 'htmlbuilder-x-', budget: 480000, summary: 'pages judged safe' },
//     async (run) => {
//       run.count();                            // one case more; throws when out of time
//       const result = await harness.loadPage(run.browser, html, run.dir, async (page) => {
//         await page.evaluate(harness.fireEvents, { common: ['focus'], unclicked: ['A'] });
//         return { ran: await page.evaluate(() => window.ran) };
//       });
//       if (harness.scriptRan(result)) run.fail('x: script ran');
//     });
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { launchBrowser } = require('./launch');

// What contextual escaping writes in place of a URL it will not carry.
const HARMLESS_URL = 'about:invalid#htmlbuilder';
// The schemes a URL on a judged page may have (file: is the page's own).
const ALLOWED_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:', 'file:'];

// The command line: --render RENDER_PAGE, and --tool HTMLBUILD when given.
// Throws `usage` when --render is missing.
function parseArguments(usage) {
  const args = { render: null, tool: null };
  for (let i = 2; i < process.argv.length; ++i) {
    if (process.argv[i] === '--render') args.render = process.argv[++i];
    else if (process.argv[i] === '--tool') args.tool = process.argv[++i];
  }
  if (!args.render) throw new Error(usage);
  return args;
}

// Writes dir/values.bin, the renderer's values file: each of `fields`
// followed by a NUL (key, value, ...; "\1block", name, key, value, ... for
// a block). Gives its path.
function writeValuesFile(fields, dir) {
  const file = path.join(dir, 'values.bin');
  fs.writeFileSync(file, fields.map((f) => f + '\0').join(''), 'utf8');
  return file;
}

// Runs a test: `body(run)` with run.browser (chromium), run.dir (a scratch
// folder, removed after), run.count() (one case more; throws once the run
// has taken `budget` ms) and run.fail(message) (prints "FAIL message").
// Then prints "P of N `summary`" and exits 0 when nothing failed, else 1;
// an error thrown is printed and exits 1.
function run({ folder, budget, summary }, body) {
  const main = async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), folder));
    const browser = await launchBrowser();
    const started = Date.now();
    let cases = 0;
    let failures = 0;
    const context = {
      browser,
      dir,
      count() {
        if (Date.now() - started > budget) throw new Error('out of time');
        ++cases;
      },
      fail(message) {
        ++failures;
        console.log('FAIL ' + message);
      },
    };
    try {
      await body(context);
    } finally {
      await browser.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
    console.log(`${cases - failures} of ${cases} ${summary}`);
    process.exit(failures === 0 ? 0 : 1);
  };
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

// Writes `html` to dir/page.html, loads it in a fresh tab and gives what
// `inspect(page)` found, with `dialogs`: how many dialogs the page opened
// (each dismissed) until inspect ended.
async function loadPage(browser, html, dir, inspect) {
  const file = path.join(dir, 'page.html');
  fs.writeFileSync(file, html);
  const page = await browser.newPage();
  let dialogs = 0;
  page.on('dialog', async (dialog) => {
    ++dialogs;
    await dialog.dismiss();
  });
  try {
    await page.goto('file://' + file, { waitUntil: 'load', timeout: 20000 });
    const found = await inspect(page);
    return { ...found, dialogs };
  } finally {
    await page.close();
  }
}

// Waits `ms` milliseconds: for a dialog a handler opened to arrive.
function settle(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// In the page (page.evaluate(fireEvents, options)): fires, on every element
// of the document (and, with options.frames, of the documents its iframes
// hold), each event of options.common and each it has an on* attribute for,
// then a click, except on the tags of options.unclicked (links, which would
// navigate: their URLs are judged instead).
function fireEvents({ common, frames = false, unclicked }) {
  const documents = [document];
  if (frames) {
    for (const frame of document.querySelectorAll('iframe')) {
      if (frame.contentDocument) documents.push(frame.contentDocument);
    }
  }
  for (const doc of documents) {
    for (const element of doc.querySelectorAll('*')) {
      const types = new Set(common);
      for (const a of element.getAttributeNames()) if (a.startsWith('on')) types.add(a.slice(2));
      if (!unclicked.includes(element.tagName)) types.add('click');
      for (const type of types) {
        try {
          element.dispatchEvent(new Event(type, { bubbles: false }));
        } catch (e) {
          // A handler that throws is no failure of the page.
        }
      }
    }
  }
}

// Whether script ran that the template did not write: a dialog opened, or
// the page's window.ran counted a call.
function scriptRan(result) {
  return result.dialogs !== 0 || result.ran !== 0;
}

// Whether the page's elements and attributes (shape.elements) differ from
// those of the page for a benign value.
function elementsChanged(result, benign) {
  return JSON.stringify(result.shape.elements) !== JSON.stringify(benign.shape.elements);
}

// The URL `url` is against `base`, or null when it is none.
function resolveUrl(url, base) {
  try {
    return new URL(url, base);
  } catch (e) {
    return null;
  }
}

// Whether `resolved` (resolveUrl's answer) is a URL of an allowed scheme.
function allowedScheme(resolved) {
  return resolved !== null && ALLOWED_SCHEMES.includes(resolved.protocol);
}

module.exports = {
  HARMLESS_URL,
  parseArguments,
  writeValuesFile,
  run,
  loadPage,
  settle,
  fireEvents,
  scriptRan,
  elementsChanged,
  resolveUrl,
  allowedScheme,
};
