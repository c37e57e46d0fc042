// The relay (TURN) server list handed out by the service, with its validity and refresh rules.

import type { ApiClient } from './ports';

export interface IceServerEntry {
  urls: string[];
  username?: string;
  credential?: string;
}

interface TurnAnswer {
  ice_servers?: unknown;
  ttl?: unknown;
}

const REUSE_MARGIN_MS = 10 * 60_000;

export function isRelayUrl(url: string): boolean {
  return /^turns?:/i.test(url);
}

/** Keeps the "turn:"/"turns:" URLs of a service answer; anything malformed is dropped. */
export function parseTurnAnswer(
  body: unknown,
  rewrite: (url: string) => string = (u) => u,
): { servers: IceServerEntry[]; ttl: number } {
  const answer = (body && typeof body === 'object' ? body : {}) as TurnAnswer;
  const list = Array.isArray(answer.ice_servers) ? answer.ice_servers : [];
  const servers: IceServerEntry[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const e = raw as Record<string, unknown>;
    const urls = (Array.isArray(e.urls) ? e.urls : [e.urls])
      .filter((u): u is string => typeof u === 'string')
      .map((u) => rewrite(u.trim()))
      .filter(isRelayUrl);
    if (urls.length === 0) continue;
    const entry: IceServerEntry = { urls };
    if (typeof e.username === 'string') entry.username = e.username;
    if (typeof e.credential === 'string') entry.credential = e.credential;
    servers.push(entry);
  }
  const ttl = typeof answer.ttl === 'number' && Number.isFinite(answer.ttl) ? answer.ttl : 0;
  return { servers, ttl };
}

export function validityMs(ttl: number): number {
  return Math.max(60, ttl) * 1000;
}

export function refreshAfterMs(ttl: number): number {
  return Math.max(60, ttl / 2) * 1000;
}

export class RelayList {
  private servers: IceServerEntry[] = [];
  private validUntil = 0;
  private inflight: Promise<void> | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(
    private readonly api: Pick<ApiClient, 'get'>,
    private readonly now: () => number = Date.now,
    private readonly rewrite: (url: string) => string = (u) => u,
  ) {}

  /** The servers while the list is valid; an expired list counts as empty. */
  current(): IceServerEntry[] {
    return this.now() < this.validUntil ? this.servers : [];
  }

  hasValid(): boolean {
    return this.current().length > 0;
  }

  expiresAt(): number {
    return this.validUntil;
  }

  /** Fetches unless a list with more than ten minutes left is cached (or a request runs). */
  refresh(force = false): Promise<void> {
    if (this.inflight) return this.inflight;
    if (!force && this.validUntil - this.now() > REUSE_MARGIN_MS) return Promise.resolve();
    this.inflight = this.api
      .get('/api/v1/rtc/turn')
      .then((body) => {
        if (this.disposed) return;
        const { servers, ttl } = parseTurnAnswer(body, this.rewrite);
        this.servers = servers;
        this.validUntil = this.now() + validityMs(ttl);
        this.schedule(refreshAfterMs(ttl));
      })
      .catch(() => {
        // A failed request keeps the previous list; the next use asks again.
      })
      .finally(() => {
        this.inflight = null;
      });
    return this.inflight;
  }

  /** Waits for a running or new refresh, at most `ms`; resolves either way. */
  async waitFor(ms: number, force = false): Promise<void> {
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([
      this.refresh(force),
      new Promise<void>((resolve) => {
        timer = setTimeout(resolve, ms);
      }),
    ]);
    if (timer !== undefined) clearTimeout(timer);
  }

  private schedule(ms: number): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.refresh(true);
    }, ms);
  }

  dispose(): void {
    this.disposed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
