#!/usr/bin/env bash
# Mouth-to-ear latency of the app's voice path between two Chromium pages of the real client on
# loopback, beside the network round trip of the same connection measured in the same run.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT/webclient"
[ -d node_modules ] || npm ci --no-audit --no-fund
TIDE_ROOT="$ROOT" exec node --import ./e2e/ts-loader.mjs bench/voiceLatency.bench.ts "$@"
