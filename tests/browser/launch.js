// Launches Debian's chromium for the browser tests, headless, with a fresh
// profile that is removed when the browser closes.
//
//   const { launchBrowser } = require('./launch');
//   const browser = await launchBrowser();
//   const page = await browser.newPage();
//   ...
//   await browser.close();   // also removes the profile
//
// The browser is found at $CHROMIUM, else /usr/bin/chromium. It reaches no
// network on its own (no updates, sync or QUIC); --no-sandbox is passed only
// when running as root, where chromium refuses to start without it.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

// The chromium binary the tests use, or null when there is none.
function findChromium() {
  const candidates = [process.env.CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
  for (const candidate of candidates) {
    if (candidate && fs.existsSync(candidate)) return candidate;
  }
  return null;
}

// Starts chromium; `options` are merged into puppeteer's launch options.
async function launchBrowser(options = {}) {
  const executablePath = findChromium();
  if (executablePath === null) throw new Error('chromium not found (set CHROMIUM)');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'htmlbuilder-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath,
    headless: true,
    args,
    timeout: 60000,
    ...options,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

module.exports = { launchBrowser, findChromium };
