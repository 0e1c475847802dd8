#!/usr/bin/env bash
# Installs what the browser tests need: Debian's chromium, and the
# puppeteer-core package (tests/browser/package-lock.json) that drives it.
# puppeteer-core downloads no browser; PUPPETEER_SKIP_DOWNLOAD makes sure.
set -euo pipefail
cd "$(dirname "$0")/.."
# Node.js and npm from Debian, unless a Node.js with its own npm is there
# (NodeSource's nodejs holds npm, and Debian's npm conflicts with it).
packages=(chromium)
command -v node > /dev/null || packages+=(nodejs)
command -v npm > /dev/null || packages+=(npm)
bash scripts/install-deps.sh "${packages[@]}"
export PUPPETEER_SKIP_DOWNLOAD=1
if [ ! -d tests/browser/node_modules/puppeteer-core ]; then
  npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
fi
