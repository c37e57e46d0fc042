#!/usr/bin/env bash
# Time to derive a channel of 5,000 operations, against a sort-and-clone baseline in the same run.
set -euo pipefail
cd "$(dirname "$0")/../webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
exec node bench/run.mjs bench/derive.bench.ts
