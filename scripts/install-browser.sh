#!/usr/bin/env bash
# Installs what the browser tests need: Debian's chromium, and the
# puppeteer-core package (tests/browser/package-lock.json) that drives it.
# puppeteer-core downloads no browser; PUPPETEER_SKIP_DOWNLOAD makes sure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh chromium
# Node and npm from Debian, unless the machine has them already (from
# another source, whose packages Debian's npm would conflict with).
if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
  bash scripts/install-deps.sh nodejs npm
fi
export PUPPETEER_SKIP_DOWNLOAD=1
if [ ! -d tests/browser/node_modules/puppeteer-core ]; then
  npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
fi
