#!/usr/bin/env bash
# Synchronising a channel of 5,000 chat operations between two browser peers in Chromium, beside the
# same texts over a bare data channel measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/../webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
exec node bench/sync/run.mjs
