#!/usr/bin/env bash
# Cost of sealing and opening mailbox boxes against plain AES-GCM, measured in Node on the same code.
set -euo pipefail
cd "$(dirname "$0")/../webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
exec node bench/run.mjs bench/seal.bench.ts
