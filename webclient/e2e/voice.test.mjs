// Two and three users in one voice room, in Debian's Chromium with fake audio devices, with the
// signalling relayed by this test the way the service relays it. Audio must flow between every
// pair, muting must stop it, simultaneous offers must settle, a peer that leaves and comes back
// must be reconnected, and with a local relay server and relay-only forced the call still carries
// audio over "turn".
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer as netServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { HAVE_CHROMIUM, launchChromium, serveFolder } from './pages.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));

let out;
let site;
let browser;
let base;

before(async () => {
  if (!HAVE_CHROMIUM) return;
  out = mkdtempSync(join(tmpdir(), 'ct-voice-'));
  const { build } = await import('vite');
  await build({
    configFile: false,
    root: resolve(here, 'voice-harness'),
    base: './',
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true, target: 'es2022' },
  });
  site = await serveFolder(out);
  base = site.base;
  browser = await launchChromium([
    '--disable-quic',
    '--disable-sync',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    '--allow-loopback-in-peer-connection',
    '--autoplay-policy=no-user-gesture-required',
  ]);
});

after(async () => {
  await browser?.close();
  await site?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

/** The service's part: rooms, membership events and signal relaying, in order per receiver. */
function relayHub() {
  const pages = new Map();
  const rooms = new Map();
  const chains = new Map();
  const deliver = (to, t, d) => {
    const page = pages.get(to);
    if (!page) return;
    const prev = chains.get(to) ?? Promise.resolve();
    const next = prev.then(() =>
      page.evaluate(([t2, d2]) => window.voice.dispatch(t2, d2), [t, d]).catch(() => {}),
    );
    chains.set(to, next);
  };
  const onSend = (from, t, d) => {
    const room = d?.channel_id;
    if (t === 'RTC_JOIN') {
      const members = rooms.get(room) ?? new Set();
      rooms.set(room, members);
      deliver(from, 'RTC_PEERS', { channel_id: room, peers: [...members].filter((m) => m !== from) });
      for (const m of members)
        if (m !== from) deliver(m, 'RTC_PEER_JOINED', { channel_id: room, user_id: from });
      members.add(from);
    } else if (t === 'RTC_LEAVE') {
      rooms.get(room)?.delete(from);
      for (const m of rooms.get(room) ?? []) deliver(m, 'RTC_PEER_LEFT', { channel_id: room, user_id: from });
    } else if (t === 'RTC_SIGNAL') {
      if (rooms.get(room)?.has(d.to))
        deliver(d.to, 'RTC_SIGNAL', { channel_id: room, from, kind: d.kind, data: d.data });
    }
  };
  return {
    /** members that exist only for the hub (their signals go nowhere) */
    seat(room, ids) {
      const members = rooms.get(room) ?? new Set();
      for (const id of ids) members.add(id);
      rooms.set(room, members);
    },
    async add(
      id,
      settings = { noiseSuppression: false, rnnoise: false },
      relayAnswer = undefined,
      forceRelay = false,
    ) {
      const ctx = await browser.newContext();
      const page = await ctx.newPage();
      page.on('pageerror', (e) => console.error(`[${id}]`, e));
      await page.exposeFunction('ctSend', (t, d) => onSend(id, t, d));
      await page.goto(`${base}/index.html`);
      await page.evaluate(
        ([i, s, r, f]) => window.voice.start(i, s, r, f),
        [id, settings, relayAnswer, forceRelay],
      );
      pages.set(id, page);
      return page;
    },
    page: (id) => pages.get(id),
    async closeAll() {
      for (const p of pages.values()) await p.context().close();
      pages.clear();
    },
  };
}

const counters = (page, peer) => page.evaluate((p) => window.voice.counters(p), peer);

async function waitFor(what, fn, ms = 40_000) {
  const until = Date.now() + ms;
  let last;
  while (Date.now() < until) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  assert.fail(`timed out waiting for ${what}`);
}

/** Inbound audio from `peer` keeps arriving at `page`, with sound in it. */
async function flows(page, peer) {
  const a = await waitFor(`${peer} connected`, async () => {
    const c = await counters(page, peer);
    return c && c.state === 'connected' && c.bytes > 0 ? c : null;
  });
  await new Promise((r) => setTimeout(r, 1500));
  const b = await counters(page, peer);
  return { bytes: b.bytes - a.bytes, energy: b.energy - a.energy, path: b.path };
}

test(
  'voice mesh between Chromium pages',
  { skip: !HAVE_CHROMIUM && 'no chromium', timeout: 240_000 },
  async (t) => {
    const hub = relayHub();
    try {
      const u1 = await hub.add('u1');
      const u2 = await hub.add('u2');
      await u1.evaluate(() => window.voice.join('room'));
      await u2.evaluate(() => window.voice.join('room'));

      await t.test('two users hear each other', async () => {
        assert.ok((await flows(u1, 'u2')).bytes > 0);
        assert.ok((await flows(u2, 'u1')).bytes > 0);
      });

      const u3 = await hub.add('u3');
      await u3.evaluate(() => window.voice.join('room'));
      await t.test('three users: audio flows between every pair', async () => {
        for (const [p, peer] of [
          [u1, 'u2'],
          [u1, 'u3'],
          [u2, 'u1'],
          [u2, 'u3'],
          [u3, 'u1'],
          [u3, 'u2'],
        ]) {
          const f = await flows(p, peer);
          assert.ok(f.bytes > 0, `no audio into ${peer}'s link`);
          assert.ok(f.energy > 0, `silence from ${peer}`);
        }
      });

      await t.test('mute stops the sound', async () => {
        await u1.evaluate(() => window.voice.setMuted(true));
        await new Promise((r) => setTimeout(r, 1000));
        const f = await flows(u2, 'u1');
        assert.ok(f.energy < 1e-6, `energy while muted: ${f.energy}`);
        await u1.evaluate(() => window.voice.setMuted(false));
      });

      await t.test('a peer that leaves and comes back is reconnected', async () => {
        await u3.evaluate(() => window.voice.leave());
        await waitFor('u3 gone at u1', async () => !(await counters(u1, 'u3')));
        await u3.evaluate(() => window.voice.join('room'));
        assert.ok((await flows(u1, 'u3')).bytes > 0);
        assert.ok((await flows(u3, 'u1')).bytes > 0);
      });
    } finally {
      await hub.closeAll();
    }
  },
);

test(
  'a glare of simultaneous offers settles',
  { skip: !HAVE_CHROMIUM && 'no chromium', timeout: 120_000 },
  async () => {
    const hub = relayHub();
    try {
      const a = await hub.add('ga');
      const b = await hub.add('gb');
      await a.evaluate(() => window.voice.join('glare'));
      await b.evaluate(() => window.voice.join('glare'));
      // both sides already connect through the join; force both to offer at once as well
      await Promise.all([a.evaluate(() => window.voice.leave()), b.evaluate(() => window.voice.leave())]);
      await Promise.all([
        a.evaluate(() => window.voice.join('glare2')),
        b.evaluate(() => window.voice.join('glare2')),
      ]);
      await Promise.all([
        a.evaluate(() => window.voice.call('gb')),
        b.evaluate(() => window.voice.call('ga')),
      ]);
      assert.ok((await flows(a, 'gb')).bytes > 0);
      assert.ok((await flows(b, 'ga')).bytes > 0);
    } finally {
      await hub.closeAll();
    }
  },
);

async function freePort() {
  const s = netServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

test(
  'relay-only through a local TURN server reads "turn"',
  {
    skip: (!HAVE_CHROMIUM || !existsSync('/usr/bin/turnserver')) && 'no chromium or turnserver',
    timeout: 120_000,
  },
  async () => {
    const port = await freePort();
    const dir = mkdtempSync(join(tmpdir(), 'ct-turn-'));
    const turn = spawn(
      '/usr/bin/turnserver',
      [
        '-n',
        '--listening-ip=127.0.0.1',
        '--relay-ip=127.0.0.1',
        `--listening-port=${port}`,
        '--lt-cred-mech',
        '--user=ct:secret',
        '--realm=ct',
        '--no-tls',
        '--no-dtls',
        '--allow-loopback-peers',
        '--no-cli',
        `--pidfile=${dir}/pid`,
        '--log-file=stdout',
        '--min-port=49200',
        '--max-port=49300',
      ],
      { stdio: 'ignore' },
    );
    const hub = relayHub();
    try {
      await new Promise((r) => setTimeout(r, 1000));
      const answer = {
        ice_servers: [
          { urls: [`turn:127.0.0.1:${port}?transport=udp`], username: 'ct', credential: 'secret' },
        ],
        ttl: 600,
      };
      const settings = { noiseSuppression: false, rnnoise: false };
      const a = await hub.add('ta', settings, answer, true);
      const b = await hub.add('tb', settings, answer, true);
      await a.evaluate(() => window.voice.join('turnroom'));
      await b.evaluate(() => window.voice.join('turnroom'));
      const f = await flows(a, 'tb');
      assert.ok(f.bytes > 0);
      assert.equal(f.path, 'turn');
      // the statistics loop reports the same path in the voice state
      await waitFor(
        'path in the voice state',
        async () => (await a.evaluate(() => window.voice.state())).paths.tb === 'turn',
      );
    } finally {
      await hub.closeAll();
      turn.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    }
  },
);

test(
  'the fourteenth participant is refused',
  { skip: !HAVE_CHROMIUM && 'no chromium', timeout: 120_000 },
  async () => {
    const hub = relayHub();
    try {
      hub.seat(
        'full',
        Array.from({ length: 13 }, (_, i) => `m${String(i).padStart(2, '0')}`),
      );
      const late = await hub.add('zz');
      await late.evaluate(() => window.voice.join('full'));
      const st = await waitFor('the refusal', async () => {
        const s = await late.evaluate(() => window.voice.state());
        return s.error ? s : null;
      });
      assert.equal(st.error, 'Слишком много участников в голосе (макс. 13)');
      assert.equal(Object.keys(st.peers).length, 12);
    } finally {
      await hub.closeAll();
    }
  },
);
