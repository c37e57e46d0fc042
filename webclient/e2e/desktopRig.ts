// The desktop program in an end-to-end run: the real host binary with its loopback front end in a
// private home (a stand-in takes the place of its browser, and the test's own Chromium opens the
// window's page), on a private X server with a window whose picture the test sets, and a private
// headless sound server where another program plays a tone.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { sessionOf, type User } from './chatRig';
import { registerUser, ROOT, toneWav, unique, WAIT } from './rig';
import type { Rgb } from './shareRig';

export const HOST_BIN = process.env.TIDE_HOST_BIN ?? path.join(ROOT, 'build', 'host', 'corvin-tide');

function onPath(name: string): boolean {
  return (process.env.PATH ?? '/usr/bin:/bin')
    .split(':')
    .some((d) => d !== '' && existsSync(path.join(d, name)));
}

/** Why the desktop program cannot run here, or null. */
export function desktopSkipReason(): string | null {
  if (!existsSync(HOST_BIN)) return `desktop host not built (${HOST_BIN} missing)`;
  if (!onPath('Xvfb')) return 'Xvfb is not installed';
  return null;
}

/** Why the program's share sound cannot be exercised here, or null. */
export function soundSkipReason(): string | null {
  for (const p of ['pulseaudio', 'paplay', 'parec', 'pactl']) if (!onPath(p)) return `${p} is not installed`;
  return null;
}

export async function waitFor<T>(what: string, probe: () => T | undefined, ms = 60_000): Promise<T> {
  const until = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Ends a child (and the group it leads, when it was started detached) and waits for it. */
async function end(child: ChildProcess | null, group = false): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null || !child.pid) return;
  const exited = new Promise((r) => child.once('exit', r));
  const kill = (sig: NodeJS.Signals) => {
    try {
      if (group) process.kill(-child.pid!, sig);
      else child.kill(sig);
    } catch {
      /* already gone */
    }
  };
  kill('SIGTERM');
  const hard = setTimeout(() => kill('SIGKILL'), 10_000);
  await exited;
  clearTimeout(hard);
}

/** A private X server; its display name is `display`. */
export class PrivateX {
  display = '';
  private proc: ChildProcess | null = null;

  async start(screen = '640x480x24'): Promise<void> {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', screen], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    this.proc = proc;
    // The server writes its display number once it accepts connections.
    const number = await new Promise<string>((resolve, reject) => {
      let text = '';
      proc.stdio[3]?.on('data', (b: Buffer) => {
        text += b.toString();
        if (text.includes('\n')) resolve(text.trim());
      });
      proc.once('exit', (code) => reject(new Error(`Xvfb ended (${code}) before it was ready`)));
    });
    this.display = `:${number}`;
  }

  stop(): Promise<void> {
    return end(this.proc);
  }
}

/** A private PulseAudio with one null output, reached through `server`. */
export class PrivatePulse {
  readonly dir = mkdtempSync(path.join(os.tmpdir(), 'tide-e2e-pulse-'));
  private proc: ChildProcess | null = null;
  private players: ChildProcess[] = [];

  get server(): string {
    return `unix:${path.join(this.dir, 'native')}`;
  }

  private env(): NodeJS.ProcessEnv {
    return { PATH: process.env.PATH, HOME: this.dir, PULSE_SERVER: this.server };
  }

  async start(): Promise<void> {
    mkdirSync(path.join(this.dir, 'run'), { mode: 0o700 });
    this.proc = spawn(
      'pulseaudio',
      [
        '-n',
        '--daemonize=no',
        '--exit-idle-time=-1',
        '--system=false',
        '--use-pid-file=false',
        '--disable-shm=yes',
        '--realtime=false',
        '--high-priority=false',
        '-L',
        'module-null-sink sink_name=ct_null rate=48000',
        '-L',
        `module-native-protocol-unix socket=${path.join(this.dir, 'native')} auth-anonymous=1`,
      ],
      {
        env: {
          PATH: process.env.PATH,
          HOME: this.dir,
          XDG_RUNTIME_DIR: path.join(this.dir, 'run'),
          PULSE_RUNTIME_PATH: path.join(this.dir, 'run'),
          PULSE_STATE_PATH: path.join(this.dir, 'state'),
        },
        stdio: 'ignore',
      },
    );
    // Ready once a client gets through.
    const until = Date.now() + 30_000;
    while (!(await this.answers())) {
      if (this.proc.exitCode !== null) throw new Error('pulseaudio ended before it was ready');
      if (Date.now() > until) throw new Error('pulseaudio did not come up');
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  private answers(): Promise<boolean> {
    return new Promise((resolve) => {
      const p = spawn('pactl', ['info'], { env: this.env(), stdio: 'ignore' });
      p.once('exit', (code) => resolve(code === 0));
      p.once('error', () => resolve(false));
    });
  }

  /**
   * Plays a sine tone over and over from a program of its own (outside the desktop program's
   * process tree), until the server stops.
   */
  playTone(hz: number, amplitude = 0.5): void {
    const wav = path.join(this.dir, `tone-${hz}.wav`);
    // Long, so that no new stream starts while a test listens: a new one takes a moment to join.
    writeFileSync(wav, toneWav(hz, 60, amplitude, 2));
    this.players.push(
      spawn('sh', ['-c', 'while paplay "$1"; do :; done', 'sh', wav], {
        env: this.env(),
        stdio: 'ignore',
        detached: true,
      }),
    );
  }

  /** `seconds` of what the output plays, read from its monitor: mono floats at 48 kHz. */
  record(seconds: number): Promise<Float32Array> {
    const want = Math.round(seconds * 48_000) * 4;
    return new Promise((resolve, reject) => {
      const p = spawn(
        'parec',
        ['-d', 'ct_null.monitor', '--raw', '--format=float32le', '--channels=1', '--rate=48000'],
        { env: this.env(), stdio: ['ignore', 'pipe', 'ignore'] },
      );
      const chunks: Buffer[] = [];
      let got = 0;
      p.stdout.on('data', (b: Buffer) => {
        chunks.push(b);
        got += b.length;
        if (got >= want) p.kill();
      });
      p.once('exit', () => {
        if (got < want) return reject(new Error(`parec ended after ${got} of ${want} bytes`));
        const out = new Float32Array(want / 4);
        Buffer.from(out.buffer).set(Buffer.concat(chunks).subarray(0, want));
        resolve(out);
      });
    });
  }

  async stop(): Promise<void> {
    for (const p of this.players) await end(p, true);
    await end(this.proc);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The amplitude of a tone at `hz` in mono samples at 48 kHz (Goertzel). */
export function toneAmplitude(samples: Float32Array, hz: number): number {
  const coeff = 2 * Math.cos((2 * Math.PI * hz) / 48_000);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s0 = x + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return samples.length ? (2 * Math.sqrt(Math.max(power, 0))) / samples.length : 0;
}

// An X client of its own: a window whose left and right halves show the colours it is told on its
// standard input ("RRGGBB RRGGBB"); it answers "painted" once the server has the new picture. The
// picture is the window's background, which the server paints by itself whenever needed.
const PICTURE_CLIENT = String.raw`
import ctypes, sys
from ctypes import c_char_p, c_int, c_uint, c_ulong, c_void_p
x = ctypes.CDLL('libX11.so.6')
def sig(name, res, *args):
    f = getattr(x, name); f.restype = res; f.argtypes = list(args); return f
XOpenDisplay = sig('XOpenDisplay', c_void_p, c_char_p)
XDefaultScreen = sig('XDefaultScreen', c_int, c_void_p)
XRootWindow = sig('XRootWindow', c_ulong, c_void_p, c_int)
XDefaultDepth = sig('XDefaultDepth', c_int, c_void_p, c_int)
XCreateSimpleWindow = sig('XCreateSimpleWindow', c_ulong, c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_uint, c_ulong, c_ulong)
XStoreName = sig('XStoreName', c_int, c_void_p, c_ulong, c_char_p)
XCreatePixmap = sig('XCreatePixmap', c_ulong, c_void_p, c_ulong, c_uint, c_uint, c_uint)
XFreePixmap = sig('XFreePixmap', c_int, c_void_p, c_ulong)
XCreateGC = sig('XCreateGC', c_void_p, c_void_p, c_ulong, c_ulong, c_void_p)
XFreeGC = sig('XFreeGC', c_int, c_void_p, c_void_p)
XSetForeground = sig('XSetForeground', c_int, c_void_p, c_void_p, c_ulong)
XFillRectangle = sig('XFillRectangle', c_int, c_void_p, c_ulong, c_void_p, c_int, c_int, c_uint, c_uint)
XSetWindowBackgroundPixmap = sig('XSetWindowBackgroundPixmap', c_int, c_void_p, c_ulong, c_ulong)
XClearWindow = sig('XClearWindow', c_int, c_void_p, c_ulong)
XMapWindow = sig('XMapWindow', c_int, c_void_p, c_ulong)
XSync = sig('XSync', c_int, c_void_p, c_int)
W, H = int(sys.argv[2]), int(sys.argv[3])
d = XOpenDisplay(None)
if not d:
    sys.exit('no display')
screen = XDefaultScreen(d)
w = XCreateSimpleWindow(d, XRootWindow(d, screen), 10, 10, W, H, 0, 0, 0)
XStoreName(d, w, sys.argv[1].encode())
def paint(left, right):
    pm = XCreatePixmap(d, w, W, H, XDefaultDepth(d, screen))
    gc = XCreateGC(d, pm, 0, None)
    XSetForeground(d, gc, left)
    XFillRectangle(d, pm, gc, 0, 0, W // 2, H)
    XSetForeground(d, gc, right)
    XFillRectangle(d, pm, gc, W // 2, 0, W - W // 2, H)
    XFreeGC(d, gc)
    XSetWindowBackgroundPixmap(d, w, pm)
    XFreePixmap(d, pm)
    XClearWindow(d, w)
    XSync(d, 0)
paint(0x808080, 0x808080)
XMapWindow(d, w)
XSync(d, 0)
print(w, flush=True)
for line in sys.stdin:
    left, right = (int(v, 16) for v in line.split())
    paint(left, right)
    print('painted', flush=True)
`;

const hex = (c: Rgb) => c.map((v) => v.toString(16).padStart(2, '0')).join('');

/** A window on the private X server with a two-colour picture that the test changes. */
export class PictureWindow {
  id = 0;
  private proc: ChildProcess | null = null;
  private lines: string[] = [];
  private waiting: ((line: string) => void) | null = null;

  constructor(
    readonly title: string,
    readonly width = 320,
    readonly height = 240,
  ) {}

  async open(display: string): Promise<void> {
    const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
    const proc = spawn(python, ['-c', PICTURE_CLIENT, this.title, String(this.width), String(this.height)], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.proc = proc;
    createInterface({ input: proc.stdout! }).on('line', (line) => {
      const w = this.waiting;
      this.waiting = null;
      if (w) w(line);
      else this.lines.push(line);
    });
    this.id = Number(await this.nextLine());
  }

  private nextLine(): Promise<string> {
    const ready = this.lines.shift();
    if (ready !== undefined) return Promise.resolve(ready);
    return new Promise((resolve, reject) => {
      this.waiting = resolve;
      this.proc?.once('exit', (code) => reject(new Error(`the picture window ended (${code})`)));
    });
  }

  /** Shows `left` on the left half and `right` on the right half; resolves once painted. */
  async paint(left: Rgb, right: Rgb): Promise<void> {
    this.proc?.stdin?.write(`${hex(left)} ${hex(right)}\n`);
    const answer = await this.nextLine();
    if (answer !== 'painted') throw new Error(`the picture window said ${answer}`);
  }

  close(): Promise<void> {
    this.proc?.stdin?.end();
    return end(this.proc);
  }
}

/**
 * The desktop program started in a private home. Its browser is either a stand-in that only
 * records the address it was asked to open (the test opens the page itself), or, with
 * `chromiumFlags`, Debian's Chromium run headless with those flags and a debugging port through
 * which the test reaches the program's own window.
 */
/** The program's browser for a call: fake camera and microphone, granted without asking. */
export const CALL_BROWSER_FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
];

export class DesktopHost {
  readonly dir = mkdtempSync(path.join(os.tmpdir(), 'tide-e2e-host-'));
  private proc: ChildProcess | null = null;
  private browser: Browser | null = null;

  constructor(private readonly chromiumFlags: string[] | null = null) {}

  /** The address the program asked its browser to open. */
  appUrl = '';
  /** The browser's whole command line, one argument a line. */
  appArgs: string[] = [];

  /** Starts the program with `env` added to a private home's; resolves once it opened its window. */
  async start(env: NodeJS.ProcessEnv = {}): Promise<void> {
    mkdirSync(path.join(this.dir, 'home'));
    mkdirSync(path.join(this.dir, 'run'), { mode: 0o700 });
    // The program's window is opened by the test's own browser; the program's launch only records
    // the address.
    const fake = path.join(this.dir, 'browser.sh');
    const browser = this.chromiumFlags
      ? [
          'exec /usr/bin/chromium --headless=new --remote-debugging-port=0',
          ...this.chromiumFlags,
          '"$@"',
        ].join(' ')
      : 'exec sleep 600';
    writeFileSync(fake, `#!/bin/sh\nfor a in "$@"; do echo "$a"; done > "$FAKE_ARGS"\n${browser}\n`);
    chmodSync(fake, 0o755);
    const argsFile = path.join(this.dir, 'args');
    this.proc = spawn(HOST_BIN, [], {
      env: {
        ...process.env,
        HOME: path.join(this.dir, 'home'),
        XDG_RUNTIME_DIR: path.join(this.dir, 'run'),
        XDG_DATA_HOME: '',
        TIDE_BROWSER: fake,
        FAKE_ARGS: argsFile,
        ...env,
      },
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    this.appUrl = await waitFor('the program to start its window', () => {
      if (!existsSync(argsFile)) return undefined;
      this.appArgs = readFileSync(argsFile, 'utf8').split('\n');
      return this.appArgs.find((l) => l.startsWith('--app='))?.slice('--app='.length);
    });
  }

  /** Where the launch page sends the window (its one-time key included). */
  windowUrl(): string {
    const launch = readFileSync(new URL(this.appUrl), 'utf8').match(/url=([^"]*)"/);
    return launch?.[1]?.replaceAll('&amp;', '&') ?? '';
  }

  /**
   * Opens the program's window in `ctx` the way its browser does: the launch page named on the
   * command line sends it on to the program's server. Resolves once the page has the bridge.
   */
  async openWindow(ctx: BrowserContext): Promise<Page> {
    const page = await ctx.newPage();
    const loaded = page.waitForResponse(
      (r) => r.url().startsWith('http://') && r.request().isNavigationRequest() && r.status() === 200,
    );
    await page.goto(this.appUrl);
    await loaded;
    await page.waitForFunction(() => window.__CT_DESKTOP__ !== undefined);
    return page;
  }

  /**
   * The program's own window in the Chromium it started (with `chromiumFlags`), once its page has
   * the bridge.
   */
  async window(): Promise<Page> {
    const profile = this.appArgs
      .find((a) => a.startsWith('--user-data-dir='))
      ?.slice('--user-data-dir='.length);
    if (!profile) throw new Error('the program named no browser profile');
    const portFile = path.join(profile, 'DevToolsActivePort');
    const port = await waitFor('the browser to open its debugging port', () =>
      existsSync(portFile) ? readFileSync(portFile, 'utf8').split('\n')[0] || undefined : undefined,
    );
    this.browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const ctx = this.browser.contexts()[0]!;
    const page = await waitFor("the window to load the program's page", () =>
      ctx.pages().find((p) => p.url().startsWith('http://127.0.0.1:')),
    );
    await page.waitForFunction(() => window.__CT_DESKTOP__ !== undefined);
    return page;
  }

  async stop(): Promise<void> {
    await this.browser?.close().catch(() => undefined);
    await end(this.proc);
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/**
 * A user signed up in the program's own window (`host.window()`), which is set for the service at
 * `servicePort`; `console` collects what the page logs.
 */
export async function programUser(
  host: DesktopHost,
  servicePort: number,
  prefix: string,
): Promise<{ user: User; console: string[] }> {
  const page = await host.window();
  const ctx = page.context();
  // No outside network in tests: web fonts fail at once instead of waiting.
  await ctx.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => route.abort());
  await ctx.addInitScript((api) => {
    (window as unknown as { __TIDE_CONFIG__: unknown }).__TIDE_CONFIG__ = { apiBase: api };
    // The texts the test looks for are the Russian ones, whatever the machine's language.
    localStorage.setItem('ct-lang', 'ru');
  }, `http://127.0.0.1:${servicePort}`);
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));
  page.setDefaultTimeout(WAIT);
  await page.reload();
  await page.locator('#ct-splash').waitFor({ state: 'detached' });
  const name = unique(prefix);
  await registerUser(page, name);
  const { userId } = await sessionOf(page);
  return { user: { name, id: userId, ctx, page }, console: lines };
}

/** A page of the program's browser other than its main window, by the hash of its address. */
export async function programPage(main: Page, hash: string, ms?: number): Promise<Page> {
  const ctx = main.context();
  const page = await waitFor(
    `the program's ${hash} window`,
    () => ctx.pages().find((p) => p.url().startsWith('http://127.0.0.1:') && p.url().endsWith(hash)),
    ms,
  );
  await page.waitForFunction(() => window.__CT_DESKTOP__ !== undefined);
  return page;
}
