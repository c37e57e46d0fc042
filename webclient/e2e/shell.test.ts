// The desktop host's loopback front end with a real browser page: the page is loaded from the
// program's own server with the per-launch secret, and the page-side bridge calls the host.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';

const root = process.env.TIDE_ROOT ?? path.resolve(import.meta.dirname, '../..');
const artifacts = process.env.TIDE_ARTIFACTS ?? path.join(root, 'artifacts');
const hostBinary = path.join(root, 'build/host/corvin-tide');

let dir = '';
let host: ChildProcess | null = null;
let browser: Browser | null = null;
let appUrl = '';
let bridgeScript = '';

async function waitFor<T>(probe: () => T | undefined, what: string, ms = 30000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

before(async () => {
  assert.ok(existsSync(hostBinary), `build the host first: ${hostBinary}`);
  dir = mkdtempSync(path.join(tmpdir(), 'tide-e2e-shell-'));
  mkdirSync(path.join(dir, 'home'));
  mkdirSync(path.join(dir, 'run'), { mode: 0o700 });
  // The program's window is opened by this test's own browser; the program's launch only records the address.
  const fake = path.join(dir, 'browser.sh');
  writeFileSync(fake, '#!/bin/sh\nfor a in "$@"; do echo "$a"; done > "$FAKE_ARGS"\nexec sleep 600\n');
  chmodSync(fake, 0o755);
  const argsFile = path.join(dir, 'args');
  host = spawn(hostBinary, [], {
    env: {
      ...process.env,
      HOME: path.join(dir, 'home'),
      XDG_RUNTIME_DIR: path.join(dir, 'run'),
      XDG_DATA_HOME: '',
      TIDE_BROWSER: fake,
      FAKE_ARGS: argsFile,
    },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  appUrl = await waitFor(() => {
    if (!existsSync(argsFile)) return undefined;
    const line = readFileSync(argsFile, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('--app='));
    return line?.slice('--app='.length);
  }, 'the program to start its window');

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
  await browser?.close();
  if (host && host.exitCode === null) {
    const exited = new Promise((r) => host?.once('exit', r));
    host.kill('SIGTERM');
    await exited;
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the page from the loopback server calls the host through the bridge', async () => {
  assert.ok(browser);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const response = await page.goto(appUrl);
  assert.equal(response?.status(), 200);
  // The secret left the address for a cookie the page cannot read.
  assert.ok(!page.url().includes('k='), page.url());
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.equal(await page.evaluate(() => window.__CT_DESKTOP__?.label), 'main');

  await page.addScriptTag({ content: bridgeScript });
  const results = await page.evaluate(async () => {
    const api = (window as unknown as { ctBridge: typeof import('../src/native/bridge') }).ctBridge;
    const bridge = await api.loadBridge();
    const unknown = await bridge.invoke('no_such_command').catch((e: unknown) => String(e));
    const invalid = await bridge
      .invoke('set_close_to_tray', { enabled: 'yes' })
      .catch((e: unknown) => String(e));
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
      events,
    };
  });
  assert.equal(results.tray, null);
  assert.equal(results.unread, null);
  assert.equal(results.harden, false);
  assert.equal(results.version, '1.0.19');
  assert.equal(results.unknown, 'Command no_such_command not found');
  assert.match(String(results.invalid), /invalid args `enabled` for command `set_close_to_tray`/);
  assert.deepEqual(results.events, [{ n: 1 }]);

  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'shell-bridge.png') });

  // Another page of the machine cannot use the bridge: without the cookie the page itself is refused.
  const stranger = await browser.newPage();
  const refused = await stranger.goto(new URL(appUrl).origin + '/');
  assert.equal(refused?.status(), 403);
  await stranger.close();
  await page.close();
});
