// The "voice-meta" side channel: message parsing and the rate limits on pointer pings and memes.

export const META_LABEL = 'voice-meta';

export type MetaMessage =
  | { type: 'media'; screen: string | null; camera: string | null }
  | { type: 'ptrcfg'; off: boolean }
  | { type: 'speak'; speaking: boolean }
  | { type: 'meme'; id: string }
  | { type: 'clip'; state: 'on' | 'off' | 'saved' }
  | { type: 'ptr'; to: string; x: number; y: number }
  | { type: 'relay'; on: boolean };

const idOrNull = (v: unknown): string | null | undefined =>
  v === null || v === undefined ? null : typeof v === 'string' ? v : undefined;

/** Parses one side-channel message; unknown types and malformed messages give null. */
export function parseMeta(raw: unknown): MetaMessage | null {
  let v: unknown = raw;
  if (typeof raw === 'string') {
    try {
      v = JSON.parse(raw);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const m = v as Record<string, unknown>;
  switch (m.type) {
    case 'media': {
      const screen = idOrNull(m.screen);
      const camera = idOrNull(m.camera);
      if (screen === undefined || camera === undefined) return null;
      return { type: 'media', screen, camera };
    }
    case 'ptrcfg':
      return typeof m.off === 'boolean' ? { type: 'ptrcfg', off: m.off } : null;
    case 'speak':
      return typeof m.speaking === 'boolean' ? { type: 'speak', speaking: m.speaking } : null;
    case 'meme':
      return typeof m.id === 'string' && m.id.length > 0 && m.id.length <= 200
        ? { type: 'meme', id: m.id }
        : null;
    case 'clip':
      return m.state === 'on' || m.state === 'off' || m.state === 'saved'
        ? { type: 'clip', state: m.state }
        : null;
    case 'ptr':
      if (typeof m.to !== 'string' || typeof m.x !== 'number' || typeof m.y !== 'number') return null;
      if (!Number.isFinite(m.x) || !Number.isFinite(m.y)) return null;
      return { type: 'ptr', to: m.to, x: clamp01(m.x), y: clamp01(m.y) };
    case 'relay':
      return typeof m.on === 'boolean' ? { type: 'relay', on: m.on } : null;
    default:
      return null;
  }
}

export function clamp01(v: number): number {
  return Math.min(1, Math.max(0, v));
}

export function round4(v: number): number {
  return Math.round(v * 10_000) / 10_000;
}

export function clipNotice(name: string, state: 'on' | 'off' | 'saved'): string {
  if (state === 'on') return `${name} включил(а) запись клипов`;
  if (state === 'off') return `${name} выключил(а) запись клипов`;
  return `${name} сохранил(а) клип разговора`;
}

/** Sliding-window limiter: at most `max` events per `windowMs`. */
export class WindowLimiter {
  private readonly times: number[] = [];
  constructor(
    private readonly max: number,
    private readonly windowMs: number,
  ) {}

  allow(now: number): boolean {
    while (this.times.length > 0 && now - this.times[0]! >= this.windowMs) this.times.shift();
    if (this.times.length >= this.max) return false;
    this.times.push(now);
    return true;
  }
}

export class PointerPingPolicy {
  private readonly outgoing = new WindowLimiter(4, 2000);
  private readonly incoming = new Map<string, WindowLimiter>();
  private readonly memes = new WindowLimiter(1, 2000);

  /** Builds an outgoing ping, or null when it may not be sent. */
  outgoingPing(
    selfId: string,
    to: string,
    x: number,
    y: number,
    targetRefuses: boolean,
    now: number,
  ): MetaMessage | null {
    if (to === selfId || targetRefuses) return null;
    if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
    if (!this.outgoing.allow(now)) return null;
    return { type: 'ptr', to, x: round4(clamp01(x)), y: round4(clamp01(y)) };
  }

  /** Whether a received ping is shown. */
  acceptPing(
    from: string,
    msg: Extract<MetaMessage, { type: 'ptr' }>,
    selfId: string,
    selfSharesScreen: boolean,
    selfAllowsPings: boolean,
    now: number,
  ): boolean {
    if (msg.to === from) return false;
    if (msg.to === selfId && !(selfSharesScreen && selfAllowsPings)) return false;
    let lim = this.incoming.get(from);
    if (!lim) {
      lim = new WindowLimiter(4, 2000);
      this.incoming.set(from, lim);
    }
    return lim.allow(now);
  }

  allowMeme(now: number): boolean {
    return this.memes.allow(now);
  }

  reset(): void {
    this.incoming.clear();
  }
}
