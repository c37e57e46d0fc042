// The end-to-end rig: the reference service on an ephemeral port, the built client served by a
// small static server that also forwards the API and the gateway to the service (so the page and
// its API share one origin), and Debian's Chromium driven by playwright-core.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const ROOT =
  process.env.TIDE_ROOT ??
  path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '..', '..');
export const SERVICE_BIN =
  process.env.TIDE_SERVICE_BIN ?? path.join(ROOT, 'build', 'service', 'tide-service');
export const DIST = path.join(ROOT, 'webclient', 'dist');
export const ARTIFACTS = process.env.TIDE_ARTIFACTS ?? path.join(os.tmpdir(), 'tide-artifacts');

export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--test-type',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
];

export function skipReason(): string | null {
  if (!existsSync(SERVICE_BIN))
    return `reference service not built (${SERVICE_BIN} missing): end-to-end tests skipped`;
  if (!existsSync(path.join(DIST, 'index.html')))
    return `web client not built (${DIST}/index.html missing): run ./tide build`;
  if (!existsSync('/usr/bin/chromium')) return '/usr/bin/chromium missing: end-to-end tests skipped';
  return null;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as net.AddressInfo).port;
      srv.close(() => resolve(port));
    });
  });
}

async function waitReady(port: number, timeoutMs = 30_000): Promise<void> {
  const until = Date.now() + timeoutMs;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/readyz`);
      if (res.ok) return;
    } catch {
      /* not up yet */
    }
    if (Date.now() > until) throw new Error(`service on ${port} not ready after ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export class Service {
  private proc: ChildProcess | null = null;
  readonly dir = mkdtempSync(path.join(os.tmpdir(), 'tide-e2e-'));
  log = '';
  constructor(
    readonly port: number,
    /** Further command-line settings of the service. */
    readonly extraArgs: string[] = [],
  ) {}

  async start(): Promise<void> {
    // A database file, not ":memory:", so that sessions outlive a restart of the service.
    const db = path.join(this.dir, 'tide.db');
    const proc = spawn(SERVICE_BIN, ['--listen', `127.0.0.1:${this.port}`, '--db', db, ...this.extraArgs], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.proc = proc;
    const keep = (b: Buffer) => {
      this.log = (this.log + b.toString()).slice(-200_000);
    };
    proc.stdout?.on('data', keep);
    proc.stderr?.on('data', keep);
    await waitReady(this.port);
  }

  async stop(): Promise<void> {
    const p = this.proc;
    this.proc = null;
    if (!p || p.exitCode !== null) return;
    await new Promise<void>((resolve) => {
      const t = setTimeout(() => {
        p.kill('SIGKILL');
      }, 5000);
      p.once('exit', () => {
        clearTimeout(t);
        resolve();
      });
      p.kill('SIGTERM');
    });
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

const FORWARD = /^\/(api\/|readyz|gateway|auth\/)/;

/** Serves the built client and forwards the service's paths; counts requests per path. */
export class Front {
  readonly counts = new Map<string, number>();
  private server: http.Server | null = null;
  private sockets = new Set<net.Socket>();
  port = 0;
  constructor(private readonly servicePort: () => number) {}

  count(pathname: string): number {
    return this.counts.get(pathname) ?? 0;
  }

  async start(): Promise<void> {
    const server = http.createServer((req, res) => {
      const url = new URL(req.url ?? '/', 'http://x');
      this.counts.set(url.pathname, (this.counts.get(url.pathname) ?? 0) + 1);
      if (FORWARD.test(url.pathname)) return this.forward(req, res);
      if (url.pathname === '/__blank') {
        // An empty page of the same origin, for reaching its local storage without the app.
        res
          .writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
          .end('<!doctype html><title>blank</title>');
        return;
      }
      let file = path.normalize(path.join(DIST, decodeURIComponent(url.pathname)));
      if (!file.startsWith(DIST) || url.pathname === '/') file = path.join(DIST, 'index.html');
      if (!existsSync(file)) {
        res.writeHead(404).end();
        return;
      }
      let body: Buffer | string = readFileSync(file);
      if (file.endsWith('index.html')) {
        body = body
          .toString()
          .replace('<head>', '<head><script>window.__TIDE_CONFIG__ = { apiBase: "origin" };</script>');
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    });
    server.on('upgrade', (req, socket, head) => {
      const upstream = net.connect(this.servicePort(), '127.0.0.1', () => {
        const lines = [`${req.method} ${req.url} HTTP/1.1`];
        for (let i = 0; i < req.rawHeaders.length; i += 2)
          lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
        upstream.write(lines.join('\r\n') + '\r\n\r\n');
        if (head.length) upstream.write(head);
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.setNoDelay(true);
      const end = () => {
        socket.destroy();
        upstream.destroy();
      };
      upstream.on('error', end);
      socket.on('error', end);
      upstream.on('close', end);
      socket.on('close', end);
      this.sockets.add(socket as net.Socket);
      this.sockets.add(upstream);
    });
    server.on('connection', (s) => {
      this.sockets.add(s);
      s.on('close', () => this.sockets.delete(s));
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    this.port = (server.address() as net.AddressInfo).port;
    this.server = server;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}/`;
  }

  private forward(req: http.IncomingMessage, res: http.ServerResponse): void {
    const up = http.request(
      {
        host: '127.0.0.1',
        port: this.servicePort(),
        method: req.method,
        path: req.url,
        headers: req.headers,
      },
      (ur) => {
        res.writeHead(ur.statusCode ?? 502, ur.headers);
        ur.pipe(res);
      },
    );
    up.on('error', () => {
      if (!res.headersSent) res.writeHead(502, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ detail: 'service unreachable' }));
    });
    req.pipe(up);
  }

  /** Cuts every forwarded gateway connection (the service went away). */
  dropUpgrades(): void {
    for (const s of this.sockets) s.destroy();
  }

  async stop(): Promise<void> {
    this.dropUpgrades();
    await new Promise<void>((r) => (this.server ? this.server.close(() => r()) : r()));
  }
}

export async function launch(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
}

export function artifact(name: string): string {
  mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

export function unique(prefix: string): string {
  return `${prefix}${Date.now().toString(36).slice(-5)}${Math.floor(Math.random() * 1000)}`;
}

export const WAIT = 60_000;
export const PASSWORD = 'Tide-e2e-Secret-42';

/** The service, the page server and one browser for a suite; every user gets a fresh context. */
export class ClientRig {
  service!: Service;
  front!: Front;
  browser!: Browser;
  servicePort = 0;
  private readonly contexts: BrowserContext[] = [];

  constructor(private readonly serviceArgs: string[] = []) {}

  async start(): Promise<void> {
    this.servicePort = await freePort();
    this.service = new Service(this.servicePort, this.serviceArgs);
    await this.service.start();
    this.front = new Front(() => this.servicePort);
    await this.front.start();
    this.browser = await launch();
  }

  async stop(): Promise<void> {
    for (const c of this.contexts) await c.close().catch(() => undefined);
    await this.browser?.close().catch(() => undefined);
    await this.front?.stop();
    if (this.service) {
      if (process.env.TIDE_E2E_SERVICE_LOG) console.log(this.service.log);
      await this.service.dispose();
    }
  }

  /** A new browser context of the suite, cut off from every outside address. */
  async context(locale = 'ru-RU', viewport = { width: 1280, height: 800 }): Promise<BrowserContext> {
    const ctx = await this.browser.newContext({ locale, viewport });
    this.contexts.push(ctx);
    // No outside network in tests: web fonts fail at once instead of waiting.
    await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
    return ctx;
  }

  /** A new user's browser context with the client loaded past its splash. */
  async open(
    locale = 'ru-RU',
    viewport = { width: 1280, height: 800 },
  ): Promise<{ ctx: BrowserContext; page: Page }> {
    const ctx = await this.context(locale, viewport);
    const page = await ctx.newPage();
    page.setDefaultTimeout(WAIT);
    await page.goto(this.front.url);
    await page.locator('#ct-splash').waitFor({ state: 'detached' });
    return { ctx, page };
  }
}

export const waitOnline = (page: Page) =>
  page.locator('[data-testid="conn-status"][data-status="online"]').first().waitFor();

/** Registers a new account through the sign-in screen and waits for the gateway. */
export async function registerUser(page: Page, name: string): Promise<void> {
  await page.getByRole('tab', { name: 'Регистрация' }).click();
  await page.getByLabel('Имя пользователя', { exact: true }).fill(name);
  await page.getByLabel('Почта', { exact: true }).fill(`${name}@example.test`);
  await page.getByLabel('Пароль', { exact: true }).fill(PASSWORD);
  await page.getByLabel('Повторите пароль', { exact: true }).fill(PASSWORD);
  await page.getByRole('button', { name: 'Создать аккаунт' }).click();
  await waitOnline(page);
}

/** A 16-bit 48 kHz WAV file of a sine tone, the same on every channel. */
export function toneWav(hz: number, seconds: number, amplitude: number, channels = 1): Buffer {
  const rate = 48_000;
  const frames = Math.round(seconds * rate);
  const block = 2 * channels;
  const out = Buffer.alloc(44 + frames * block);
  out.write('RIFF', 0);
  out.writeUInt32LE(36 + frames * block, 4);
  out.write('WAVEfmt ', 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20); // PCM
  out.writeUInt16LE(channels, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate * block, 28);
  out.writeUInt16LE(block, 32);
  out.writeUInt16LE(16, 34);
  out.write('data', 36);
  out.writeUInt32LE(frames * block, 40);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(32767 * amplitude * Math.sin((2 * Math.PI * hz * i) / rate));
    for (let c = 0; c < channels; c++) out.writeInt16LE(v, 44 + i * block + 2 * c);
  }
  return out;
}
