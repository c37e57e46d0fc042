#!/usr/bin/env bash
# 5,000 operation-sized messages between two Chromium pages over the message mesh's link, beside a
# bare data channel between the same pages measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/../webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
exec node bench/mesh.bench.mjs
