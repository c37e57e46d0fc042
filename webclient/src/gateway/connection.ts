// The gateway: the client's one WebSocket to the service. Frames are {op, t, d}; the connection
// identifies on hello, keeps itself alive with heartbeats, measures latency and clock offset, and
// reconnects with back-off. Every clock and timer is injected so the timing rules can be tested.
import type { KeyValueStore } from '../core/storage';

export const OP = { dispatch: 0, heartbeat: 1, identify: 2, hello: 10, ack: 11, error: 40 } as const;
export const CLOCK_OFFSET_KEY = 'ct-clock-offset';
export const CONNECT_LIMIT_MS = 3500;
export const DEFAULT_HEARTBEAT_MS = 30000;
export const PROBE_EVERY_MS = 10000;
export const WATCHDOG_EVERY_MS = 2000;
export const SLEEP_GAP_MS = 6000;
export const FIRST_HEARTBEAT_MS = 500;

export type GatewayStatus = 'connecting' | 'reconnecting' | 'online' | 'offline';

export interface SocketLike {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

const CONNECTING = 0;
const OPEN = 1;

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id as ReturnType<typeof setInterval>),
};

export interface GatewayHandlers {
  status?(s: GatewayStatus): void;
  open?(): void;
  close?(code: number, reason: string): void;
  error?(message: string): void;
  serverError?(code: number, message: string): void;
  latency?(ms: number): void;
  ready?(d: unknown): void;
  dispatch?(t: string, d: unknown): void;
  identifyExtras?(): Record<string, unknown>;
  tokenExpired?(): void;
  revoked?(message: string): void;
  /** Re-probes the API servers and answers the gateway URL to use. */
  resolveUrl?(): Promise<string | null>;
}

export interface GatewayDeps {
  createSocket(url: string): SocketLike;
  clock?: Clock;
  random?: () => number;
  storage?: KeyValueStore;
  /** True while the user is in a voice room (a longer dead-connection limit applies). */
  inVoice?: () => boolean;
  /** True in the phone app or on a cellular or slow link. */
  slowLink?: () => boolean;
  /** Runs a function on the next turn of the event loop. */
  defer?: (fn: () => void) => void;
  /** Installs the wake-up hooks once; calls back on each wake-up. */
  installWakeHooks?: (onWake: () => void) => void;
}

export function reconnectDelay(attempt: number, random: () => number): number {
  return Math.floor(Math.min(30000, 1000 * 2 ** attempt) * (0.5 + random() * 0.5));
}

export function deadLimit(inVoice: boolean, slowLink: boolean): number {
  if (inVoice) return 25000;
  if (slowLink) return 18000;
  return 10000;
}

/** The middle of the sorted samples; the upper middle for an even count. */
export function median(samples: readonly number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

/** New clock offset from a heartbeat ack: server time s, send time t0, round trip r. */
export function nextClockOffset(kept: number, s: number, t0: number, r: number): number {
  const a = s - (t0 + r / 2);
  const sample = Math.abs(a) < 1500 ? 0 : Math.round(a);
  if (sample === 0 || Math.abs(sample - kept) > 30000) return sample;
  return Math.round(0.7 * kept + 0.3 * sample);
}

export const CLOSE_TEXTS: Record<number, string> = {
  1006: 'соединение оборвалось (сеть, прокси или антивирус)',
  1008: 'сервер отклонил подключение',
  4002: 'сессия устарела — нужен повторный вход',
  4005: 'сессия Corvin не подтверждена — войдите снова',
};

export interface GatewayDiagnostics {
  lastCloseCode: number | null;
  lastCloseReason: string;
  lastServerError: string;
  lastTransportError: string;
  closesInRow: number;
  at: number;
}

export function supportText(
  diag: GatewayDiagnostics,
  version: string,
  url: string,
  locale = 'ru-RU',
  translate: (text: string) => string = (text) => text,
): string {
  // The close text is translated on its own: inside the reason line it sits beside a code and the
  // server's own words, which no dictionary entry covers.
  const closeText = diag.lastCloseCode === null ? undefined : CLOSE_TEXTS[diag.lastCloseCode];
  const reason =
    diag.lastCloseCode === null
      ? translate('нет данных')
      : `${diag.lastCloseCode}${closeText ? ` — ${translate(closeText)}` : ''}${diag.lastCloseReason ? ` (${diag.lastCloseReason})` : ''}`;
  const lines = [
    '[Диагностика: нет связи с сервером]',
    `Версия: ${version}`,
    `Сервер: ${url}`,
    `Причина: ${reason}`,
    `Обрывов подряд: ${diag.closesInRow}`,
  ];
  const err = diag.lastServerError || diag.lastTransportError;
  if (err) lines.push(`Ошибка: ${err}`);
  if (diag.at) lines.push(`Время: ${new Date(diag.at).toLocaleString(locale)}`);
  return lines.map((line) => translate(line)).join('\n');
}

export class GatewayConnection {
  private token: string | null = null;
  private handlers: GatewayHandlers = {};
  private ws: SocketLike | null = null;
  private gen = 0;
  private identified = false;
  private closeRequested = false;
  private attempt = 0;
  private hbInterval = DEFAULT_HEARTBEAT_MS;
  private hbSentAt = 0;
  private samples: number[] = [];
  private acks = 0;
  private lastWatchdog = 0;
  private offset = 0;
  private wakeInstalled = false;
  private timers: {
    connect?: unknown;
    reconnect?: unknown;
    first?: unknown;
    hb?: unknown;
    probe?: unknown;
    watchdog?: unknown;
  } = {};
  private readonly clock: Clock;
  private readonly random: () => number;
  private readonly defer: (fn: () => void) => void;
  readonly diagnostics: GatewayDiagnostics = {
    lastCloseCode: null,
    lastCloseReason: '',
    lastServerError: '',
    lastTransportError: '',
    closesInRow: 0,
    at: 0,
  };

  constructor(
    private url: string,
    private readonly deps: GatewayDeps,
  ) {
    this.clock = deps.clock ?? realClock;
    this.random = deps.random ?? Math.random;
    this.defer = deps.defer ?? ((fn) => void Promise.resolve().then(fn));
    const stored = Number(deps.storage?.getItem(CLOCK_OFFSET_KEY) ?? 0);
    this.offset = Number.isFinite(stored) ? stored : 0;
  }

  get connected(): boolean {
    return this.ws?.readyState === OPEN && this.identified;
  }

  get clockOffset(): number {
    return this.offset;
  }

  get currentUrl(): string {
    return this.url;
  }

  /** Turns a server timestamp into local time. */
  toLocalTime(serverMs: number): number {
    return serverMs - this.offset;
  }

  setUrl(url: string): void {
    this.url = url;
  }

  setHandlers(h: GatewayHandlers): void {
    this.handlers = { ...this.handlers, ...h };
  }

  connect(token: string): void {
    this.token = token;
    this.closeRequested = false;
    const ws = this.ws;
    if (ws && (ws.readyState === OPEN || ws.readyState === CONNECTING) && this.identified) {
      this.report('online');
      return;
    }
    const g = ++this.gen;
    this.defer(() => {
      if (g === this.gen && !this.closeRequested) this.open();
    });
  }

  disconnect(): void {
    this.closeRequested = true;
    this.gen++;
    this.clearTimers(true);
    const ws = this.ws;
    this.ws = null;
    this.identified = false;
    if (ws) this.safeClose(ws, 1000);
    this.report('offline');
  }

  send(t: string, d: unknown): void {
    if (!this.ws || this.ws.readyState !== OPEN) throw new Error('Gateway offline');
    this.ws.send(JSON.stringify({ op: OP.dispatch, t, d }));
  }

  /** Network or visibility came back: probe a live socket, reopen a dead one at once. */
  wake(): void {
    if (!this.token || this.closeRequested) return;
    const ws = this.ws;
    if (ws && ws.readyState === OPEN) {
      this.probe();
      return;
    }
    if (ws && ws.readyState === CONNECTING) return;
    this.attempt = 0;
    this.gen++;
    this.open();
  }

  private report(s: GatewayStatus): void {
    if (s === 'online') {
      this.diagnostics.closesInRow = 0;
      this.diagnostics.lastServerError = '';
      this.diagnostics.lastTransportError = '';
    }
    this.handlers.status?.(s);
  }

  private safeClose(ws: SocketLike, code: number): void {
    try {
      ws.close(code);
    } catch {
      /* already closed */
    }
  }

  private clearTimers(includeReconnect: boolean): void {
    const c = this.clock;
    if (this.timers.connect !== undefined) c.clearTimeout(this.timers.connect);
    if (this.timers.first !== undefined) c.clearTimeout(this.timers.first);
    if (this.timers.hb !== undefined) c.clearInterval(this.timers.hb);
    if (this.timers.probe !== undefined) c.clearInterval(this.timers.probe);
    if (this.timers.watchdog !== undefined) c.clearInterval(this.timers.watchdog);
    const reconnect = this.timers.reconnect;
    this.timers = {};
    if (includeReconnect && reconnect !== undefined) c.clearTimeout(reconnect);
    else if (reconnect !== undefined) this.timers.reconnect = reconnect;
  }

  private stopHeartbeat(): void {
    const c = this.clock;
    if (this.timers.first !== undefined) c.clearTimeout(this.timers.first);
    if (this.timers.hb !== undefined) c.clearInterval(this.timers.hb);
    if (this.timers.probe !== undefined) c.clearInterval(this.timers.probe);
    if (this.timers.watchdog !== undefined) c.clearInterval(this.timers.watchdog);
    delete this.timers.first;
    delete this.timers.hb;
    delete this.timers.probe;
    delete this.timers.watchdog;
  }

  private open(): void {
    if (!this.wakeInstalled && this.deps.installWakeHooks) {
      this.wakeInstalled = true;
      this.deps.installWakeHooks(() => this.wake());
    }
    this.clearTimers(true);
    this.identified = false;
    this.report(this.attempt > 0 ? 'reconnecting' : 'connecting');
    const old = this.ws;
    if (old && (old.readyState === OPEN || old.readyState === CONNECTING)) this.safeClose(old, 1000);
    // Every socket gets its own generation, so callbacks of the one it replaces fall silent.
    const g = ++this.gen;
    let ws: SocketLike;
    try {
      ws = this.deps.createSocket(this.url);
    } catch (err) {
      this.diagnostics.lastTransportError = String(err instanceof Error ? err.message : err).slice(0, 200);
      this.report('offline');
      this.scheduleReconnect();
      return;
    }
    this.ws = ws;
    this.timers.connect = this.clock.setTimeout(() => {
      if (g === this.gen && ws.readyState === CONNECTING) this.safeClose(ws, 1000);
    }, CONNECT_LIMIT_MS);
    ws.onopen = () => {
      if (g !== this.gen) return;
      this.clock.clearTimeout(this.timers.connect);
      delete this.timers.connect;
      this.acks = 0;
      this.hbSentAt = 0;
      this.handlers.open?.();
    };
    ws.onmessage = (ev) => {
      if (g !== this.gen) return;
      this.onFrame(ev.data);
    };
    ws.onerror = () => {
      if (g !== this.gen) return;
      this.diagnostics.lastTransportError = 'WebSocket error';
      this.handlers.error?.('WebSocket error');
    };
    ws.onclose = (ev) => {
      if (g !== this.gen) return;
      this.onClosed(ev.code, ev.reason ?? '');
    };
  }

  private onClosed(code: number, reason: string): void {
    if (this.timers.connect !== undefined) this.clock.clearTimeout(this.timers.connect);
    delete this.timers.connect;
    this.stopHeartbeat();
    this.identified = false;
    this.diagnostics.lastCloseCode = code;
    this.diagnostics.lastCloseReason = reason.slice(0, 200);
    this.diagnostics.closesInRow++;
    this.diagnostics.at = this.clock.now();
    this.handlers.close?.(code, reason);
    this.report('offline');
    if (!this.closeRequested) this.scheduleReconnect();
  }

  private onFrame(data: unknown): void {
    if (typeof data !== 'string') return;
    let frame: unknown;
    try {
      frame = JSON.parse(data);
    } catch {
      return;
    }
    if (!frame || typeof frame !== 'object') return;
    const { op, t, d } = frame as { op?: unknown; t?: unknown; d?: unknown };
    const body = d && typeof d === 'object' ? (d as Record<string, unknown>) : {};
    switch (op) {
      case OP.hello: {
        const raw = body.heartbeat_interval ?? body.heartbeatInterval;
        this.hbInterval =
          typeof raw === 'number' && Number.isFinite(raw) && raw >= 1000 ? raw : DEFAULT_HEARTBEAT_MS;
        this.sendRaw({
          op: OP.identify,
          d: { ...(this.handlers.identifyExtras?.() ?? {}), token: this.token },
        });
        this.startHeartbeat();
        return;
      }
      case OP.dispatch: {
        if (typeof t !== 'string') return;
        this.attempt = 0;
        if (t === 'READY') {
          this.identified = true;
          this.report('online');
          this.handlers.ready?.(d);
        } else this.report('online');
        this.handlers.dispatch?.(t, d);
        return;
      }
      case OP.ack:
        this.onAck(body);
        return;
      case OP.error: {
        const code = typeof body.code === 'number' ? body.code : 0;
        const message = typeof body.message === 'string' ? body.message : '';
        this.diagnostics.lastServerError = `${code} ${message}`.trim().slice(0, 200);
        this.handlers.serverError?.(code, message);
        if ((code === 4001 || code === 4002) && !this.closeRequested) this.handlers.tokenExpired?.();
        if (code === 4005) {
          this.closeRequested = true;
          this.clearTimers(true);
          this.handlers.revoked?.(message || 'Session revoked');
        }
        return;
      }
      default:
        return;
    }
  }

  private sendRaw(frame: unknown): boolean {
    const ws = this.ws;
    if (!ws || ws.readyState !== OPEN) return false;
    try {
      ws.send(JSON.stringify(frame));
      return true;
    } catch {
      return false;
    }
  }

  private heartbeat(record: boolean): void {
    if (this.sendRaw({ op: OP.heartbeat }) && (record || !this.hbSentAt)) this.hbSentAt = this.clock.now();
  }

  private probe(): void {
    this.heartbeat(true);
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    const c = this.clock;
    this.timers.hb = c.setInterval(() => this.heartbeat(false), this.hbInterval);
    this.timers.first = c.setTimeout(() => this.heartbeat(true), FIRST_HEARTBEAT_MS);
    this.timers.probe = c.setInterval(() => {
      if (!this.hbSentAt) this.probe();
    }, PROBE_EVERY_MS);
    this.lastWatchdog = c.now();
    this.timers.watchdog = c.setInterval(() => this.watchdog(), WATCHDOG_EVERY_MS);
  }

  private watchdog(): void {
    const now = this.clock.now();
    const gap = now - this.lastWatchdog;
    this.lastWatchdog = now;
    if (gap > SLEEP_GAP_MS) {
      // The machine slept or the page was frozen: the outstanding heartbeat says nothing.
      this.hbSentAt = 0;
      this.probe();
      return;
    }
    const limit = deadLimit(this.deps.inVoice?.() ?? false, this.deps.slowLink?.() ?? false);
    if (this.hbSentAt && now - this.hbSentAt > limit) this.dropDead();
  }

  private dropDead(): void {
    const ws = this.ws;
    this.gen++;
    this.clearTimers(true);
    this.identified = false;
    if (ws) this.safeClose(ws, 4000);
    this.diagnostics.lastCloseCode = 4000;
    this.diagnostics.lastCloseReason = 'heartbeat timeout';
    this.diagnostics.closesInRow++;
    this.diagnostics.at = this.clock.now();
    this.handlers.close?.(4000, 'heartbeat timeout');
    this.report('offline');
    this.attempt = 0;
    this.scheduleReconnect();
  }

  private onAck(body: Record<string, unknown>): void {
    if (!this.hbSentAt) return;
    const now = this.clock.now();
    const r = Math.max(0, Math.round(now - this.hbSentAt));
    const s = body.server_ms;
    if (typeof s === 'number' && Number.isFinite(s) && this.acks >= 1) {
      this.offset = nextClockOffset(this.offset, s, now - r, r);
      this.deps.storage?.setItem(CLOCK_OFFSET_KEY, String(this.offset));
    }
    if (this.acks >= 1) {
      this.samples.push(r);
      if (this.samples.length > 5) this.samples.shift();
      this.handlers.latency?.(median(this.samples));
    }
    this.acks++;
    this.hbSentAt = 0;
  }

  private scheduleReconnect(): void {
    if (this.timers.reconnect !== undefined) this.clock.clearTimeout(this.timers.reconnect);
    const delay = reconnectDelay(this.attempt, this.random);
    this.attempt++;
    this.report('reconnecting');
    const g = this.gen;
    this.timers.reconnect = this.clock.setTimeout(() => {
      delete this.timers.reconnect;
      if (!this.token || this.closeRequested || g !== this.gen) return;
      const resolve = this.handlers.resolveUrl;
      const go = () => {
        if (!this.token || this.closeRequested || g !== this.gen) return;
        this.open();
      };
      if (!resolve) return go();
      resolve().then(
        (url) => {
          if (url) this.url = url;
          go();
        },
        () => go(),
      );
    }, delay);
  }
}

/** The browser's wake-up signals: online, connection change, focus, visibility. */
export function browserWakeHooks(extra?: (onWake: () => void) => void): (onWake: () => void) => void {
  return (onWake) => {
    if (typeof window === 'undefined') return;
    window.addEventListener('online', onWake);
    window.addEventListener('focus', onWake);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') onWake();
    });
    const conn = (navigator as Navigator & { connection?: EventTarget }).connection;
    conn?.addEventListener?.('change', onWake);
    extra?.(onWake);
  };
}
