#!/usr/bin/env bash
# Real-time factor of the web client's audio worklets, measured in Node on the same code.
set -euo pipefail
cd "$(dirname "$0")/../webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
exec node bench/run.mjs bench/worklets.bench.ts
