// The desktop host's loopback front end with a real browser page: the page is loaded from the
// program's own server with the per-launch secret, and the page-side bridge calls the host.
import { existsSync, mkdirSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { build } from 'vite';
import { DesktopHost, HOST_BIN } from './desktopRig';

const root = process.env.TIDE_ROOT ?? path.resolve(import.meta.dirname, '../..');
const artifacts = process.env.TIDE_ARTIFACTS ?? path.join(root, 'artifacts');

const host = new DesktopHost();
let browser: Browser | null = null;
let appUrl = '';
let appArgs: string[] = [];
let bridgeScript = '';

before(async () => {
  assert.ok(existsSync(HOST_BIN), `build the host first: ${HOST_BIN}`);
  await host.start();
  appUrl = host.appUrl;
  appArgs = host.appArgs;

  // The page-side bridge as one script, the way the client loads it on the desktop host.
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: path.join(root, 'webclient'),
    build: {
      write: false,
      minify: false,
      lib: { entry: path.join(root, 'webclient/src/native/bridge.ts'), formats: ['iife'], name: 'ctBridge' },
    },
  });
  const outputs = Array.isArray(out) ? out : [out];
  const first = outputs[0] as { output: { type: string; code?: string }[] };
  bridgeScript = first.output.find((o) => o.type === 'chunk')?.code ?? '';
  assert.ok(bridgeScript.length > 0);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  await windowContext?.close();
  await browser?.close();
  await host.stop();
});

// The window as the program's browser opens it: its first page, named on the command line, sends it
// on to the program's server with a one-time key. There is one such key per launch.
let windowContext: BrowserContext | null = null;
let windowPage: Page | null = null;
let windowUrl = '';

async function openWindow(): Promise<Page> {
  if (windowPage) return windowPage;
  assert.ok(browser);
  windowContext = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Where the first page sends the window, as it says (kept to try it again later).
  windowUrl = host.windowUrl();
  assert.ok(windowUrl.includes('k='), windowUrl);
  windowPage = await host.openWindow(windowContext);
  return windowPage;
}

// One bridge call from a page: its answer, or the reason it failed.
async function bridgeCall(page: Page): Promise<unknown> {
  await page.addScriptTag({ content: bridgeScript });
  return page.evaluate(async () => {
    const api = (window as unknown as { ctBridge: typeof import('../src/native/bridge') }).ctBridge;
    return api
      .loadBridge()
      .then((bridge) => bridge.invoke('set_tray_unread', { count: 1, mention: false }))
      .catch((e: unknown) => `failed: ${String(e)}`);
  });
}

test('the page from the loopback server calls the host through the bridge', async () => {
  assert.ok(browser);
  // Nothing on the browser's command line (which every local user can read) is a key.
  assert.ok(appUrl.startsWith('file://'), appUrl);
  for (const arg of appArgs) assert.ok(!arg.includes('k='), arg);
  const page = await openWindow();
  // The key left the address; the page holds the secret in no cookie.
  assert.ok(page.url().startsWith('http://127.0.0.1:'), page.url());
  assert.ok(!page.url().includes('k='), page.url());
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.deepEqual(await windowContext?.cookies(), []);
  assert.equal(await page.evaluate(() => window.__CT_DESKTOP__?.label), 'main');

  await page.addScriptTag({ content: bridgeScript });
  const results = await page.evaluate(async () => {
    const api = (window as unknown as { ctBridge: typeof import('../src/native/bridge') }).ctBridge;
    const bridge = await api.loadBridge();
    const unknown = await bridge.invoke('no_such_command').catch((e: unknown) => String(e));
    const invalid = await bridge
      .invoke('set_close_to_tray', { enabled: 'yes' })
      .catch((e: unknown) => String(e));
    // A call nested deeper than the host decodes is answered too (the guard only keeps a missing
    // answer from hanging the run).
    const deep: unknown = JSON.parse('['.repeat(200) + ']'.repeat(200));
    const tooDeep = await Promise.race([
      bridge.invoke('set_tray_unread', { count: deep, mention: false }).then(
        () => 'answered',
        (e: unknown) => String(e),
      ),
      new Promise((r) => setTimeout(() => r('no answer'), 30000)),
    ]);
    const events: unknown[] = [];
    await bridge.listen('ct-e2e-ping', (p) => events.push(p));
    await bridge.emit('ct-e2e-ping', { n: 1 });
    const deadline = Date.now() + 10000;
    while (events.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    return {
      tray: await bridge.invoke('set_close_to_tray', { enabled: false }),
      unread: await bridge.invoke('set_tray_unread', { count: 3, mention: false }),
      harden: await bridge.invoke('overlay_harden'),
      version: await bridge.appVersion(),
      unknown,
      invalid,
      tooDeep,
      events,
    };
  });
  assert.equal(results.tray, null);
  assert.equal(results.unread, null);
  assert.equal(results.harden, false);
  assert.equal(results.version, '1.0.19');
  assert.equal(results.unknown, 'Command no_such_command not found');
  assert.match(String(results.invalid), /invalid args `enabled` for command `set_close_to_tray`/);
  assert.match(String(results.tooDeep), /nested too deeply/);
  assert.deepEqual(results.events, [{ n: 1 }]);

  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'shell-bridge.png') });

  // A reload keeps the bridge: the page kept the secret for its own origin.
  await page.reload();
  assert.equal(await bridgeCall(page), null);

  // Another page of the machine sees the program's public files but cannot use the bridge, not even
  // with the key the window was opened with.
  const stranger = await browser.newPage();
  const answer = await stranger.goto(new URL(page.url()).origin + '/');
  assert.equal(answer?.status(), 200);
  assert.match(String(await bridgeCall(stranger)), /^failed: /);
  const keyed = await browser.newPage();
  await keyed.goto(windowUrl);
  assert.match(String(await bridgeCall(keyed)), /^failed: /);
  await stranger.close();
  await keyed.close();
});

test("a page's connections to other local servers carry nothing of the secret", async () => {
  assert.ok(browser);
  // Another local server, such as a service the client talks to: it records what it is sent.
  const seen: http.IncomingHttpHeaders[] = [];
  let expected = 0;
  let allSeen: () => void = () => {};
  const record = (headers: http.IncomingHttpHeaders) => {
    seen.push(headers);
    if (seen.length >= expected) allSeen();
  };
  const other = http.createServer((req, res) => {
    record(req.headers);
    res.writeHead(200, {
      'access-control-allow-origin': req.headers.origin ?? '*',
      'access-control-allow-credentials': 'true',
    });
    res.end('ok');
  });
  other.on('upgrade', (req, socket) => {
    record(req.headers);
    socket.destroy();
  });
  await new Promise<void>((r) => other.listen(0, '127.0.0.1', r));
  const port = (other.address() as AddressInfo).port;
  try {
    const page = await openWindow();
    const secret = await page.evaluate(() => window.__CT_DESKTOP__?.bridge.split('/').pop() ?? '');
    assert.equal(secret.length, 64);

    const targets = [`127.0.0.1:${port}`, `localhost:${port}`];
    expected = targets.length * 2;
    const everything = new Promise<void>((r) => {
      allSeen = r;
    });
    await page.evaluate(async (hosts) => {
      const closed = hosts.map(
        (h) =>
          new Promise<void>((r) => {
            const ws = new WebSocket(`ws://${h}/gateway`);
            ws.onerror = () => r();
            ws.onclose = () => r();
          }),
      );
      await Promise.all(
        hosts.map((h) => fetch(`http://${h}/api`, { credentials: 'include' }).catch(() => null)),
      );
      await Promise.all(closed);
    }, targets);
    await everything;
    assert.equal(seen.length, expected);
    for (const headers of seen) {
      const text = JSON.stringify(headers);
      assert.ok(!text.includes(secret), text);
      assert.ok(!text.includes('ct_k'), text);
    }
  } finally {
    await new Promise((r) => other.close(r));
  }
});
