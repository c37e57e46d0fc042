// Synchronising chat operations between two browser peers in Debian's Chromium, beside the same
// texts sent over a bare data channel in the same run.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { HAVE_CHROMIUM, launchChromium, serveFolder } from '../../e2e/pages.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const COUNT = Number(process.env.BENCH_OPS ?? 5000);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const GOAL_MS = 500;

if (!HAVE_CHROMIUM) {
  console.log('sync bench: /usr/bin/chromium missing, skipped');
  process.exit(0);
}
const out = mkdtempSync(join(tmpdir(), 'ct-sync-bench-'));
const { build } = await import('vite');
await build({
  configFile: false,
  root: resolve(here),
  base: './',
  logLevel: 'warn',
  build: { outDir: out, emptyOutDir: true, target: 'es2022' },
});
const site = await serveFolder(out);
const browser = await launchChromium(['--disable-quic', '--allow-loopback-in-peer-connection']);
try {
  const page = await browser.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${site.base}/index.html`);
  await page.waitForFunction(() => typeof window.bench === 'function');
  const results = [];
  for (let i = 0; i < RUNS; i++) results.push(await page.evaluate((n) => window.bench(n), COUNT));
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const sync = median(results.map((r) => r.syncMs));
  const bare = median(results.map((r) => r.bareMs));
  const arrived = median(results.map((r) => r.arrivedMs));
  const tail = median(results.map((r) => r.syncMs - r.arrivedMs));
  const { frames, chars, bytes, moved } = results[0];
  console.log(
    `sync of a channel of ${COUNT} operations to an empty peer, ${moved} operations moved (median of ${RUNS}):`,
  );
  console.log(
    `  chat sync        ${sync.toFixed(1)} ms  (${frames} frames, ${(chars / 1e6).toFixed(2)} M characters, ${(bytes / 1e6).toFixed(2)} MB)`,
  );
  console.log(
    `    of which after the last frame arrived ${tail.toFixed(1)} ms (the last frame came after ${arrived.toFixed(1)} ms)`,
  );
  console.log(
    `  bare data channel ${bare.toFixed(1)} ms  (the same texts, ${(bytes / 1e3 / bare).toFixed(2)} MB/s)`,
  );
  console.log(
    `  ratio ${(sync / bare).toFixed(2)}x; goal under ${GOAL_MS} ms: ${sync < GOAL_MS ? 'met' : 'missed'}`,
  );
} finally {
  await browser.close();
  await site.close();
  rmSync(out, { recursive: true, force: true });
}
