import enDictionary from '../core/i18n/en';
import { compileDictionary, hasCyrillic, translateText } from '../core/i18n/lang';
import { describe, expect, it } from 'vitest';
import {
  CLOCK_OFFSET_KEY,
  GatewayConnection,
  median,
  nextClockOffset,
  reconnectDelay,
  supportText,
  type Clock,
  type SocketLike,
} from './connection';
import { memoryStore } from '../core/storage';

class FakeClock implements Clock {
  t = 1_000_000;
  private seq = 0;
  private tasks = new Map<number, { at: number; fn: () => void; every?: number }>();
  now = () => this.t;
  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clearTimeout = (id: unknown) => void this.tasks.delete(id as number);
  clearInterval = (id: unknown) => void this.tasks.delete(id as number);
  private add(fn: () => void, ms: number, every?: number): number {
    const id = ++this.seq;
    this.tasks.set(id, { at: this.t + ms, fn, every });
    return id;
  }
  /** Runs timers in order up to t + ms. */
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      let next: [number, { at: number; fn: () => void; every?: number }] | undefined;
      for (const e of this.tasks) if (e[1].at <= end && (!next || e[1].at < next[1].at)) next = e;
      if (!next) break;
      const [id, task] = next;
      // Timers that fell due while the machine slept fire once, late.
      this.t = Math.max(this.t, task.at);
      if (task.every) task.at = this.t + task.every;
      else this.tasks.delete(id);
      task.fn();
    }
    this.t = end;
  }
  /** Jumps the wall clock without running timers (the machine slept). */
  jump(ms: number): void {
    this.t += ms;
  }
  pending(): number {
    return this.tasks.size;
  }
}

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Array<Record<string, unknown>> = [];
  closedWith: number | null = null;
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close(code = 1000) {
    if (this.readyState === 3) return;
    this.closedWith = code;
    this.readyState = 3;
    this.onclose?.({ code: code === 1000 && this.closedWith === 1000 ? 1006 : code, reason: '' });
  }
  // server side
  accept() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(f: unknown) {
    this.onmessage?.({ data: typeof f === 'string' ? f : JSON.stringify(f) });
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code, reason: 'gone' });
  }
  ops(op: number) {
    return this.sent.filter((f) => f.op === op);
  }
}

function rig(opts: { inVoice?: boolean; random?: number; offset?: string } = {}) {
  const clock = new FakeClock();
  const sockets: FakeSocket[] = [];
  const deferred: Array<() => void> = [];
  const storage = memoryStore(opts.offset ? { [CLOCK_OFFSET_KEY]: opts.offset } : {});
  const events: string[] = [];
  const latencies: number[] = [];
  const dispatches: string[] = [];
  let wake: () => void = () => undefined;
  const conn = new GatewayConnection('ws://svc/gateway', {
    createSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    clock,
    random: () => opts.random ?? 0,
    storage,
    inVoice: () => opts.inVoice ?? false,
    defer: (fn) => void deferred.push(fn),
    installWakeHooks: (fn) => void (wake = fn),
  });
  conn.setHandlers({
    status: (s) => events.push(s),
    latency: (ms) => latencies.push(ms),
    dispatch: (t) => dispatches.push(t),
  });
  const flush = () => deferred.splice(0).forEach((fn) => fn());
  const last = () => sockets[sockets.length - 1]!;
  /** Opens a socket through hello and READY. */
  const online = (hello: unknown = { heartbeat_interval: 30000 }) => {
    flush();
    last().accept();
    last().frame({ op: 10, d: hello });
    last().frame({ op: 0, t: 'READY', d: { guilds: [] } });
  };
  return {
    conn,
    clock,
    sockets,
    events,
    latencies,
    dispatches,
    storage,
    flush,
    last,
    online,
    wake: () => wake(),
  };
}

const ack = (s: FakeSocket, server_ms?: number) =>
  s.frame({ op: 11, d: server_ms === undefined ? {} : { server_ms } });

describe('gateway connection', () => {
  it('identifies on hello, reports online on READY and defaults the heartbeat to 30 s', () => {
    const g = rig();
    g.conn.connect('tok');
    expect(g.sockets).toHaveLength(0);
    g.online({});
    const s = g.last();
    expect(s.ops(2)).toEqual([{ op: 2, d: { token: 'tok' } }]);
    expect(g.conn.connected).toBe(true);
    expect(g.events).toEqual(['connecting', 'online']);
    g.clock.advance(500);
    expect(s.ops(1)).toHaveLength(1);
    ack(s);
    g.clock.advance(9_500);
    expect(s.ops(1)).toHaveLength(2); // the 10 s probe
    ack(s);
    g.clock.advance(10_000);
    expect(s.ops(1)).toHaveLength(3);
    ack(s);
    g.clock.advance(9_900);
    expect(s.ops(1)).toHaveLength(3);
    g.clock.advance(100);
    expect(s.ops(1)).toHaveLength(4); // the 30 s heartbeat; the probe at the same moment stands back
  });

  it('a connect followed by a disconnect in the same turn opens nothing', () => {
    const g = rig();
    g.conn.connect('tok');
    g.conn.disconnect();
    g.flush();
    expect(g.sockets).toHaveLength(0);
    expect(g.events).toEqual(['offline']);
  });

  it('a dispatch before READY reports online and is delivered', () => {
    const g = rig();
    g.conn.connect('tok');
    g.flush();
    g.last().accept();
    g.last().frame({ op: 0, t: 'PRESENCE_UPDATE', d: {} });
    expect(g.events).toContain('online');
    expect(g.dispatches).toEqual(['PRESENCE_UPDATE']);
    expect(g.conn.connected).toBe(false);
  });

  it('ignores frames that are not JSON and frames of superseded sockets', () => {
    const g = rig();
    g.conn.connect('tok');
    g.online();
    const old = g.last();
    old.frame('not json{');
    old.drop();
    g.clock.advance(1000);
    expect(g.sockets).toHaveLength(2);
    old.frame({ op: 0, t: 'LATE', d: {} });
    expect(g.dispatches).toEqual(['READY']);
  });

  it('does not sample the first ack and reports the median of the last five', () => {
    const g = rig();
    g.conn.connect('tok');
    g.online();
    const s = g.last();
    const beat = (rtt: number) => {
      g.clock.advance(9_000); // well before the next probe
      (g.conn as unknown as { probe(): void }).probe();
      g.clock.jump(rtt);
      ack(s);
    };
    g.clock.advance(500);
    g.clock.jump(999);
    ack(s); // first ack: not a sample
    expect(g.latencies).toEqual([]);
    for (const rtt of [40, 50, 300]) beat(rtt);
    expect(g.latencies).toEqual([40, 50, 50]);
    for (const rtt of [20, 10, 500]) beat(rtt);
    // samples now 50, 300, 20, 10, 500 (the 40 was dropped): sorted 10 20 50 300 500
    expect(g.latencies[g.latencies.length - 1]).toBe(50);
  });

  it('latency median takes the upper middle of an even count', () => {
    expect(median([40, 50, 300])).toBe(50);
    expect(median([10, 40])).toBe(40);
    expect(median([])).toBe(0);
  });

  it.each([
    ['small difference counts as none', 0, 1200, 0],
    ['big jump replaces the offset', 100_000, 5_000, 5_000],
    ['zero sample replaces', 4_000, 0, 0],
    ['close samples are smoothed', 10_000, 20_000, 13_000],
    ['negative offsets', -5_000, -6_000, -5_300],
  ])('clock offset: %s', (_n, kept, diff, expected) => {
    const t0 = 1_000_000;
    const r = 100;
    expect(nextClockOffset(kept, t0 + r / 2 + diff, t0, r)).toBe(expected);
  });

  it('updates and stores the clock offset only from the second ack on', () => {
    const g = rig({ offset: '0' });
    g.conn.connect('tok');
    g.online();
    const s = g.last();
    g.clock.advance(500);
    ack(s, g.clock.now() + 60_000);
    expect(g.conn.clockOffset).toBe(0);
    g.clock.advance(9_500); // the probe leaves now
    ack(s, g.clock.now() + 60_000);
    expect(g.conn.clockOffset).toBe(60_000);
    expect(g.storage.getItem(CLOCK_OFFSET_KEY)).toBe('60000');
    expect(g.conn.toLocalTime(g.clock.now() + 60_000)).toBe(g.clock.now());
  });

  it.each([
    [false, 10_000],
    [true, 25_000],
  ])('drops a dead connection with 4000 (in voice: %s, limit %i ms)', (inVoice, limit) => {
    const g = rig({ inVoice });
    g.conn.connect('tok');
    g.online();
    const s = g.last();
    g.clock.advance(500); // first heartbeat goes out at t0 + 500, never answered
    const sentAt = g.clock.now();
    while (s.closedWith === null && g.clock.now() < sentAt + 60_000) g.clock.advance(100);
    const droppedAfter = g.clock.now() - sentAt;
    expect(s.closedWith).toBe(4000);
    expect(droppedAfter).toBeGreaterThan(limit);
    expect(droppedAfter).toBeLessThanOrEqual(limit + 2100);
    expect(g.events.slice(-2)).toEqual(['offline', 'reconnecting']);
    expect(g.sockets).toHaveLength(1);
    g.clock.advance(500); // first back-off step (random 0 → 500 ms)
    expect(g.sockets).toHaveLength(2);
  });

  it('after a sleep the watchdog probes instead of dropping', () => {
    const g = rig();
    g.conn.connect('tok');
    g.online();
    const s = g.last();
    g.clock.advance(500);
    const before = s.ops(1).length;
    g.clock.jump(5 * 60_000);
    g.clock.advance(2000);
    expect(s.closedWith).toBeNull();
    expect(s.ops(1).length).toBeGreaterThan(before);
    ack(s);
    g.clock.advance(9_000);
    expect(s.closedWith).toBeNull();
  });

  it.each([0, 1, 2, 3, 4, 5, 9])('back-off delay for attempt %i stays in range', (n) => {
    const cap = Math.min(30000, 1000 * 2 ** n);
    expect(reconnectDelay(n, () => 0)).toBe(cap / 2);
    expect(reconnectDelay(n, () => 0.999999)).toBeLessThan(cap);
    expect(reconnectDelay(n, () => 0.999999)).toBeGreaterThanOrEqual(cap / 2);
  });

  it('gives up on an opening that takes longer than 3.5 s and backs off', () => {
    const g = rig({ random: 0 });
    g.conn.connect('tok');
    g.flush();
    g.clock.advance(3500);
    expect(g.sockets[0]!.closedWith).toBe(1000);
    g.clock.advance(499);
    expect(g.sockets).toHaveLength(1);
    g.clock.advance(1);
    expect(g.sockets).toHaveLength(2);
    expect(g.events).toContain('reconnecting');
    g.clock.advance(3500 + 999);
    expect(g.sockets).toHaveLength(2);
    g.clock.advance(1);
    expect(g.sockets).toHaveLength(3);
  });

  it('re-resolves the address before reconnecting', async () => {
    const g = rig();
    let asked = 0;
    g.conn.setHandlers({ resolveUrl: async () => (asked++, 'ws://other/gateway') });
    g.conn.connect('tok');
    g.online();
    g.last().drop();
    g.clock.advance(600);
    await Promise.resolve();
    await Promise.resolve();
    expect(asked).toBe(1);
    expect(g.last().url).toBe('ws://other/gateway');
  });

  it('a revoked session stops reconnecting; an expired token asks for a refresh', () => {
    const g = rig();
    const seen: string[] = [];
    g.conn.setHandlers({
      tokenExpired: () => seen.push('expired'),
      revoked: (m) => seen.push(`revoked:${m}`),
    });
    g.conn.connect('tok');
    g.online();
    g.last().frame({ op: 40, d: { code: 4001, message: 'expired' } });
    g.last().frame({ op: 40, d: { code: 4005 } });
    g.last().drop(4005);
    g.clock.advance(120_000);
    expect(seen).toEqual(['expired', 'revoked:Session revoked']);
    expect(g.sockets).toHaveLength(1);
  });

  it('wake-up reopens a dead socket at once and probes a live one', () => {
    const g = rig({ random: 0.99 });
    g.conn.connect('tok');
    g.online();
    const s = g.last();
    g.clock.advance(500);
    ack(s);
    const beats = s.ops(1).length;
    g.wake();
    expect(s.ops(1).length).toBe(beats + 1);
    s.drop();
    g.wake();
    expect(g.sockets).toHaveLength(2);
    g.clock.advance(3000);
    expect(g.sockets).toHaveLength(2); // the pending back-off timer was cancelled
  });

  it('send throws while offline', () => {
    const g = rig();
    expect(() => g.conn.send('TYPING_START', {})).toThrow('Gateway offline');
    g.conn.connect('tok');
    g.online();
    g.conn.send('TYPING_START', { channel_id: 'c' });
    expect(g.last().sent.at(-1)).toEqual({ op: 0, t: 'TYPING_START', d: { channel_id: 'c' } });
  });

  it('keeps diagnostics and writes the support text', () => {
    const g = rig();
    g.conn.connect('tok');
    g.online();
    g.last().drop(1006);
    const text = supportText(g.conn.diagnostics, '1.0.19', 'ws://svc/gateway');
    expect(text).toContain('[Диагностика: нет связи с сервером]');
    expect(text).toContain('Причина: 1006 — соединение оборвалось (сеть, прокси или антивирус) (gone)');
    expect(text).toContain('Обрывов подряд: 1');
    // In another language every line, the close text inside the reason too, is translated.
    const en = compileDictionary(enDictionary);
    const english = supportText(
      g.conn.diagnostics,
      '1.0.19',
      'ws://svc/gateway',
      'en-GB',
      (t) => translateText(t, en) ?? t,
    );
    expect(english).toContain('Reason: 1006 — the connection dropped (network, proxy or antivirus) (gone)');
    expect(hasCyrillic(english)).toBe(false);
  });
});
