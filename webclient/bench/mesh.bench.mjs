// Sends 5,000 operation-sized messages in batches (at most 200 operations or 48,000 characters per
// message) between two Chromium pages, once over the message mesh's link and once over a bare
// ordered data channel set up between the same pages, and prints both times and their ratio.
// Run: node bench/mesh.bench.mjs [rounds]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';
import { HAVE_CHROMIUM, launchChromium, serveFolder } from '../e2e/pages.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const COUNT = 5000;
const PER_BATCH = 200;
const MAX_CHARS = 48_000;
const rounds = Number(process.argv[2] ?? 5);

if (!HAVE_CHROMIUM) {
  console.log('mesh bench: /usr/bin/chromium missing, nothing measured');
  process.exit(0);
}

const out = mkdtempSync(join(tmpdir(), 'ct-mesh-bench-'));
const { build } = await import('vite');
await build({
  configFile: false,
  root: resolve(here, 'mesh-harness'),
  base: './',
  logLevel: 'warn',
  build: { outDir: out, emptyOutDir: true, target: 'es2022' },
});
const site = await serveFolder(out);
const browser = await launchChromium(['--allow-loopback-in-peer-connection', '--disable-quic']);

// The service's part for one room: membership and signals, delivered in order per receiver.
const pages = new Map();
const chains = new Map();
const deliver = (to, t, d) => {
  const page = pages.get(to);
  if (!page) return;
  const next = (chains.get(to) ?? Promise.resolve()).then(() =>
    page.evaluate(([t2, d2]) => window.meshBench.dispatch(t2, d2), [t, d]).catch(() => {}),
  );
  chains.set(to, next);
};
const members = new Set();
const onSend = (from, t, d) => {
  if (t === 'RTC_JOIN') {
    deliver(from, 'RTC_PEERS', { channel_id: d.channel_id, peers: [...members] });
    for (const m of members) deliver(m, 'RTC_PEER_JOINED', { channel_id: d.channel_id, user_id: from });
    members.add(from);
  } else if (t === 'RTC_SIGNAL') {
    deliver(d.to, 'RTC_SIGNAL', { channel_id: d.channel_id, from, kind: d.kind, data: d.data });
  }
};

async function open(id) {
  const page = await (await browser.newContext()).newPage();
  page.on('pageerror', (e) => console.error(`[${id}]`, e));
  await page.exposeFunction('ctSend', (t, d) => onSend(id, t, d));
  await page.goto(`${site.base}/index.html`);
  await page.evaluate((me) => window.meshBench.start(me), id);
  pages.set(id, page);
  return page;
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 60_000, polling: 5 });

try {
  const a = await open('a');
  const b = await open('b');
  await a.evaluate(() => window.meshBench.join('room'));
  await b.evaluate(() => window.meshBench.join('room'));
  await until(a, () => window.meshBench.direct().includes('b'));
  await until(b, () => window.meshBench.direct().includes('a'));

  const offer = await a.evaluate(() => window.meshBench.rawOffer());
  const answer = await b.evaluate((o) => window.meshBench.rawAnswer(o), offer);
  await a.evaluate((s) => window.meshBench.rawFinish(s), answer);
  await until(a, () => window.meshBench.rawOpen());
  await until(b, () => window.meshBench.rawOpen());

  async function timed(send) {
    await b.evaluate(() => window.meshBench.reset());
    const t0 = performance.now();
    await send();
    await until(b, (n) => window.meshBench.received() >= n, COUNT);
    return performance.now() - t0;
  }
  const args = [COUNT, PER_BATCH, MAX_CHARS];
  const mesh = [];
  const raw = [];
  for (let r = 0; r < rounds + 1; r++) {
    // alternate which path goes first so neither profits from the other's warm-up
    const runMesh = () => timed(() => a.evaluate((x) => window.meshBench.sendMesh('b', ...x), args));
    const runRaw = () => timed(() => a.evaluate((x) => window.meshBench.sendRaw(...x), args));
    let m;
    let w;
    if (r % 2 === 0) {
      m = await runMesh();
      w = await runRaw();
    } else {
      w = await runRaw();
      m = await runMesh();
    }
    if (r > 0) {
      // the first round warms both paths up and is not counted
      mesh.push(m);
      raw.push(w);
    }
  }
  const median = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
  const mm = median(mesh);
  const rm = median(raw);
  console.log(`mesh link:       median ${mm.toFixed(1)} ms for ${COUNT} operations (${rounds} rounds)`);
  console.log(`raw data channel: median ${rm.toFixed(1)} ms`);
  console.log(`ratio mesh / raw: ${(mm / rm).toFixed(2)}`);
} finally {
  await browser.close();
  await site.close();
  rmSync(out, { recursive: true, force: true });
}
