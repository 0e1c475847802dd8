// htmlbuild serve in a real browser: a page open in chromium reloads by
// itself when its data file changes, and shows a template's errors over the
// last good page when its template breaks.
//
//   HTMLBUILD=build/tools/htmlbuild node tests/browser/serve_reload.js
//
// Exits 0 when all is seen, 1 on a failure, 77 (skipped) when chromium or
// puppeteer-core is missing (scripts/install-browser.sh installs them).
// The server listens on 127.0.0.1 on a port the system picks; every wait is
// bounded, and the whole run is bounded too.
'use strict';

const assert = require('assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const kSkipped = 77;
const kRunLimitMs = 120000;
const kStartLimitMs = 20000;
const kChangeLimitMs = 10000;

let launchBrowser;
try {
  ({ launchBrowser } = require('./launch'));
  if (require('./launch').findChromium() === null) throw new Error('chromium not found');
} catch (missing) {
  console.log(`skipped: ${missing.message}`);
  process.exit(kSkipped);
}

const PAGE = '<!DOCTYPE html>\n<html><body><h1>[%title%]</h1></body></html>\n';

function writeSite(folder) {
  const write = (name, text) => {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), text);
  };
  write('t/page.html', PAGE);
  write('d/a.json', '{"title": "Alpha"}');
  write('site.json', JSON.stringify({
    pages: [{ template: 't/page.html', data: 'd/a.json', output: 'out/index.html' }],
  }));
  return write;
}

// Starts the server; resolves to its address once it prints it.
function startServer(folder) {
  const server = childProcess.spawn(process.env.HTMLBUILD || 'htmlbuild',
    ['serve', '--port', '0', 'site.json'], { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  const address = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address in time:\n${err}`)), kStartLimitMs);
    server.stderr.on('data', (chunk) => {
      err += chunk;
      const found = /http:\/\/127\.0\.0\.1:\d+\//.exec(err);
      if (found) {
        clearTimeout(timer);
        resolve(found[0]);
      }
    });
    server.on('exit', (code) => reject(new Error(`the server ended (${code}):\n${err}`)));
  });
  return { server, address, stderr: () => err };
}

async function main() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'htmlbuild-serve-'));
  const write = writeSite(folder);
  const { server, address, stderr } = startServer(folder);
  let browser;
  try {
    const url = await address;
    browser = await launchBrowser();
    const page = await browser.newPage();
    await page.goto(url, { waitUntil: 'load', timeout: kChangeLimitMs });
    assert.strictEqual(await page.$eval('h1', (h1) => h1.textContent), 'Alpha');

    // A mark the page loses only when it is loaded again.
    await page.evaluate(() => { window.stillTheSamePage = true; });
    write('d/a.json', '{"title": "Alpha, edited"}');
    await page.waitForFunction(
      () => !window.stillTheSamePage && document.querySelector('h1')?.textContent === 'Alpha, edited',
      { timeout: kChangeLimitMs, polling: 50 });

    write('t/page.html', '<!DOCTYPE html>\n<html><body>\n<h1>[%title</h1></body></html>\n');
    await page.waitForSelector('#htmlbuild-problem', { timeout: kChangeLimitMs });
    const problem = await page.$eval('#htmlbuild-problem', (box) => box.textContent);
    assert.match(problem, /t\/page\.html:3:5: error: .*\[unclosed-tag\]/);
    assert.strictEqual(await page.$eval('h1', (h1) => h1.textContent), 'Alpha, edited');

    write('t/page.html', PAGE.replace('<h1>', '<h1 id="mended">'));
    await page.waitForFunction(
      () => document.querySelector('h1#mended') && !document.getElementById('htmlbuild-problem'),
      { timeout: kChangeLimitMs, polling: 50 });
    console.log('ok: the page reloaded by itself, showed the template error, and recovered');
  } catch (failure) {
    console.error(`${failure.stack || failure}\n--- server:\n${stderr()}`);
    process.exitCode = 1;
  } finally {
    if (browser) await browser.close();
    server.kill('SIGTERM');
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

setTimeout(() => {
  console.error('the run took too long');
  process.exit(1);
}, kRunLimitMs).unref();
main();
