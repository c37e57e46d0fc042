// Collects the boxes left for this device, opens them and hands their operations to the engine.
// What cannot be opened is acknowledged (it never will open); what the device cannot place yet
// stays at the service and comes again.
import type { ApiClient } from '../../api/client';
import type { Clock } from '../../core/viewModel';
import type { MailboxSink } from '../ports';
import type { Operation } from '../types';
import { BAD, HISTORY_REQUEST, open } from './sealedBox';
import type { MailCounter } from './sender';

export const FETCH_INTERVAL_MS = 60_000;
export const FETCH_LIMIT = 200;
export const FETCH_PAGES = 10;
/** The assistant's pseudo-user: its answers may reach the mailbox through any member. */
export const ASSISTANT_USER = 'corvin';

export interface FetcherDeps {
  api: ApiClient;
  clock: Clock;
  me: string;
  device: string;
  privateKey: () => Promise<CryptoKey>;
  sink: MailboxSink;
  /** A box for a channel the sink does not know (reload the direct conversations). */
  onUnknownChannel?: (channel: string) => void;
  /** A history request from the user's own device `req`. */
  onHistoryRequest?: (req: string) => Promise<void>;
  count?: (name: MailCounter, by: number) => void;
  log?: (text: string) => void;
}

interface Item {
  id: string | number;
  from: string;
  blob: string;
}

function parseItem(value: unknown): { id: string | number | null; item: Item | null } {
  if (!value || typeof value !== 'object') return { id: null, item: null };
  const o = value as Record<string, unknown>;
  const id = typeof o.id === 'string' || (typeof o.id === 'number' && Number.isFinite(o.id)) ? o.id : null;
  if (id === null || typeof o.from_user !== 'string' || !o.from_user || typeof o.blob !== 'string') {
    return { id, item: null };
  }
  return { id, item: { id, from: o.from_user, blob: o.blob } };
}

const isOp = (v: unknown): v is Operation =>
  !!v && typeof v === 'object' && !Array.isArray(v) && typeof (v as { a?: unknown }).a === 'string';

export class MailboxFetcher {
  #running: Promise<void> | null = null;
  #again = false;
  #timer: unknown = null;
  #disposed = false;

  constructor(private readonly deps: FetcherDeps) {}

  /** Fetches now and every minute from then on. */
  start(): Promise<void> {
    this.#arm();
    return this.fetch();
  }

  #arm(): void {
    if (this.#disposed) return;
    if (this.#timer !== null) this.deps.clock.clearTimeout(this.#timer);
    this.#timer = this.deps.clock.setTimeout(() => {
      this.#timer = null;
      this.#arm();
      void this.fetch();
    }, FETCH_INTERVAL_MS);
  }

  /** One fetch at a time: asking during a fetch runs one more after it, whatever the number of asks. */
  fetch(): Promise<void> {
    if (this.#disposed) return Promise.resolve();
    if (this.#running) {
      this.#again = true;
      return this.#running;
    }
    const run = (async () => {
      do {
        this.#again = false;
        try {
          await this.#pages();
        } catch (e) {
          this.deps.log?.(`mailbox: fetch failed: ${String(e)}`);
        }
      } while (this.#again && !this.#disposed);
    })();
    this.#running = run.finally(() => {
      this.#running = null;
    });
    return this.#running;
  }

  /** Resolves when the fetch running now (with its follow-up) has finished. */
  settled(): Promise<void> {
    return this.#running ?? Promise.resolve();
  }

  async #pages(): Promise<void> {
    const path = `/api/v1/mailbox?dev=${encodeURIComponent(this.deps.device)}&limit=${FETCH_LIMIT}`;
    const unknown = new Set<string>();
    for (let page = 0; page < FETCH_PAGES && !this.#disposed; page++) {
      const body = await this.deps.api.api.get<unknown>(path);
      const o = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
      const items = Array.isArray(o.items) ? o.items : [];
      const ack: Array<string | number> = [];
      for (const raw of items) {
        const id = await this.#take(raw, unknown);
        if (id !== null) ack.push(id);
      }
      if (ack.length > 0) await this.deps.api.api.post('/api/v1/mailbox/ack', { ids: ack });
      // Nothing acknowledged means the next page would bring the same items again.
      if (o.more !== true || ack.length === 0) break;
    }
  }

  /** Handles one item; answers the id to acknowledge, or null to leave it at the service. */
  async #take(raw: unknown, unknown: Set<string>): Promise<string | number | null> {
    const { me, device, sink } = this.deps;
    const { id, item } = parseItem(raw);
    if (!item) {
      this.deps.count?.('bad', 1);
      return id;
    }
    const payload = await open(item.blob, {
      sender: item.from,
      me,
      device,
      privateKey: await this.deps.privateKey(),
    });
    if (payload === BAD) {
      this.deps.count?.('bad', 1);
      return item.id;
    }
    this.deps.count?.('received', 1);
    if (payload.ch === HISTORY_REQUEST) {
      if (item.from === me && payload.req && payload.req !== device && this.deps.onHistoryRequest) {
        await this.deps.onHistoryRequest(payload.req).catch((e: unknown) => {
          this.deps.log?.(`mailbox: answering a history request failed: ${String(e)}`);
        });
      }
      return item.id;
    }
    if (!sink.knowsChannel(payload.ch)) {
      if (!unknown.has(payload.ch)) {
        unknown.add(payload.ch);
        this.deps.onUnknownChannel?.(payload.ch);
      }
      return null;
    }
    const fromMe = item.from === me;
    const ops = payload.ops.filter(
      (op) => isOp(op) && (fromMe || op.a === item.from || op.a === ASSISTANT_USER),
    );
    if (ops.length === 0) return item.id;
    const history = payload.h === 1;
    try {
      await sink.ingest(payload.ch, ops, item.from, history);
    } catch (e) {
      // Left unacknowledged: the box comes again on a later fetch.
      this.deps.log?.(`mailbox: ingest of ${payload.ch} failed: ${String(e)}`);
      return null;
    }
    this.deps.count?.('applied', ops.length);
    if (history) this.deps.count?.('hist', 1);
    return item.id;
  }

  dispose(): void {
    this.#disposed = true;
    if (this.#timer !== null) this.deps.clock.clearTimeout(this.#timer);
    this.#timer = null;
  }
}
