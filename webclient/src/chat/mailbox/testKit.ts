// Test fixtures of the mailbox: an in-memory mailbox service speaking the REST calls the client
// makes, devices with real signing and box keys, operations and channel logs.
import type { ApiClient } from '../../api/client';
import { ApiError } from '../../api/errors';
import { toBase64Url } from '../../core/bytes';
import { generateSigningKey, signerFrom, type Signer } from '../../core/ed25519';
import { memoryStore, type KeyValueStore } from '../../core/storage';
import { memoryDatabase, type P2pDatabase } from '../../mesh/database';
import type { ChannelLogPort, KeyLookup } from '../ports';
import type { Operation } from '../types';
import { boxKeyStatement, loadBoxKey, type BoxKeyPair } from './boxKeys';
import { open, seal, type MailPayload } from './sealedBox';

export interface Call {
  method: string;
  path: string;
  body: unknown;
}

type Route = (method: string, path: string, body: unknown) => unknown;

/** An API client whose every call goes to `route` (which may throw or answer a promise). */
export function fakeApi(route: Route): ApiClient & { calls: Call[] } {
  const calls: Call[] = [];
  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    calls.push({ method, path, body });
    return (await route(method, path, body)) as T;
  };
  return {
    calls,
    apiFetch: () => Promise.reject(new Error('not used')),
    api: {
      get: (p) => call('GET', p),
      post: (p, b) => call('POST', p, b),
      patch: (p, b) => call('PATCH', p, b),
      put: (p, b) => call('PUT', p, b),
      delete: (p) => call('DELETE', p),
      upload: () => Promise.reject(new Error('not used')),
    },
    refreshSession: async () => false,
    refreshOnce: async () => 'invalid',
  };
}

export interface Device {
  user: string;
  device: string;
  signer: Signer;
  box: BoxKeyPair;
  storage: KeyValueStore;
  db: P2pDatabase;
}

export async function makeDevice(user: string, device: string): Promise<Device> {
  const signer = signerFrom(await generateSigningKey(false))!;
  const storage = memoryStore();
  const db = memoryDatabase();
  const box = await loadBoxKey({ storage, db, user, device });
  return { user, device, signer, box, storage, db };
}

/** The directory entry a device publishes, signed as the client signs it. */
export async function entryOf(d: Device, signer: Signer = d.signer) {
  return {
    device_id: d.device,
    box_key: d.box.pub,
    box_sig: toBase64Url(await signer.sign(boxKeyStatement(d.user, d.device, d.box.pub))),
    public_key: toBase64Url(d.signer.publicKey),
  };
}

export interface StoredItem {
  id: number;
  channel_id: string;
  from_user: string;
  to_user: string;
  to_dev: string;
  blob: string;
}

/** The service side of the mailbox, in memory: keys, the directory, items and acknowledgements. */
export class MailService {
  readonly signing = new Map<string, Uint8Array>();
  readonly boxes = new Map<string, Record<string, unknown>>();
  readonly items: StoredItem[] = [];
  #next = 1;
  /** Posts to the mailbox this answers true for are refused. */
  refuse: (body: { channel_id: string; items: unknown[] }) => boolean = () => false;

  add(d: Device): void {
    this.signing.set(`${d.user}:${d.device}`, d.signer.publicKey);
  }

  async addWithBoxKey(d: Device): Promise<void> {
    this.add(d);
    this.boxes.set(`${d.user}:${d.device}`, await entryOf(d));
  }

  readonly keys: KeyLookup = async (user, device) => this.signing.get(`${user}:${device}`) ?? null;

  /** The items waiting for a device. */
  waiting(d: Pick<Device, 'user' | 'device'>): StoredItem[] {
    return this.items.filter((i) => i.to_user === d.user && i.to_dev === d.device);
  }

  /** The payloads waiting for a device, opened with its key. */
  async opened(d: Device): Promise<Array<MailPayload & { from: string; channel_id: string }>> {
    const out = [];
    for (const i of this.waiting(d)) {
      const p = await open(i.blob, {
        sender: i.from_user,
        me: d.user,
        device: d.device,
        privateKey: d.box.privateKey,
      });
      if (p === 'bad') throw new Error('item does not open');
      out.push({ ...p, from: i.from_user, channel_id: i.channel_id });
    }
    return out;
  }

  /** Leaves a box from `from` for a device, as a post to the mailbox would. */
  async deliver(from: string, to: Device, payload: unknown): Promise<StoredItem> {
    const blob = await seal(payload as MailPayload, {
      sender: from,
      recipient: to.user,
      device: to.device,
      recipientBoxKey: to.box.pub,
    });
    const item = {
      id: this.#next++,
      channel_id: 'x',
      from_user: from,
      to_user: to.user,
      to_dev: to.device,
      blob,
    };
    this.items.push(item);
    return item;
  }

  apiFor(user: string): ApiClient & { calls: Call[] } {
    return fakeApi((method, path, body) => this.#route(user, method, path, body));
  }

  #route(user: string, method: string, path: string, body: unknown): unknown {
    const url = new URL(path, 'https://api.test');
    const b = body as Record<string, unknown>;
    let m: RegExpMatchArray | null;
    if (method === 'PUT' && (m = url.pathname.match(/^\/api\/v1\/users\/me\/keys\/([^/]+)\/box$/))) {
      const device = decodeURIComponent(m[1]!);
      const signing = this.signing.get(`${user}:${device}`);
      if (!signing) throw new ApiError(404, null, 'unknown device');
      this.boxes.set(`${user}:${device}`, { device_id: device, ...b, public_key: toBase64Url(signing) });
      return undefined;
    }
    if (method === 'GET' && url.pathname === '/api/v1/mailbox/keys') {
      const users = (url.searchParams.get('users') ?? '').split(',');
      const out: Record<string, unknown[]> = {};
      for (const u of users) {
        out[u] = [...this.boxes].filter(([k]) => k.startsWith(`${u}:`)).map(([, v]) => v);
      }
      return out;
    }
    if (method === 'POST' && url.pathname === '/api/v1/mailbox') {
      if (this.refuse(b as { channel_id: string; items: unknown[] }))
        throw new ApiError(503, null, 'unavailable');
      for (const it of b.items as StoredItem[]) {
        this.items.push({ ...it, id: this.#next++, channel_id: b.channel_id as string, from_user: user });
      }
      return { ok: true };
    }
    if (method === 'GET' && url.pathname === '/api/v1/mailbox') {
      const dev = url.searchParams.get('dev')!;
      const limit = Number(url.searchParams.get('limit'));
      const all = this.items.filter((i) => i.to_user === user && i.to_dev === dev);
      return {
        items: all.slice(0, limit).map(({ id, from_user, blob }) => ({ id, from_user, blob })),
        more: all.length > limit,
      };
    }
    if (method === 'POST' && url.pathname === '/api/v1/mailbox/ack') {
      const ids = new Set(b.ids as number[]);
      for (let i = this.items.length - 1; i >= 0; i--) {
        if (ids.has(this.items[i]!.id) && this.items[i]!.to_user === user) this.items.splice(i, 1);
      }
      return undefined;
    }
    throw new ApiError(404, null, `no route ${method} ${path}`);
  }
}

/** A signed operation of a device (the signature is not checked by the mailbox). */
export function opOf(
  d: Pick<Device, 'user' | 'device'>,
  ch: string,
  s: number,
  extra: Partial<Operation> = {},
): Operation {
  const o = `${d.user}:${d.device}`;
  return {
    id: `${o}#${s}`,
    o,
    s,
    ch,
    a: d.user,
    ts: 1000 + s,
    k: 'msg',
    m: `m${s}`,
    text: `t${s}`,
    sig: 'sig',
    ...extra,
  };
}

/** A read-only channel log over a fixed list (what the mailbox reads of a log). */
export function fixedLog(channel: string, ops: readonly Operation[]): ChannelLogPort {
  const sorted = [...ops].sort((a, b) => a.ts - b.ts || (a.id < b.id ? -1 : 1));
  const byId = new Map(sorted.map((op) => [op.id, op]));
  return {
    channel,
    size: sorted.length,
    has: (id) => byId.has(id),
    get: (id) => byId.get(id),
    add: () => false,
    maxSeq: (origin) => Math.max(0, ...sorted.filter((op) => op.o === origin).map((op) => op.s)),
    applyBase: () => undefined,
    base: () => ({}),
    vector: () => ({}),
    trim: () => [],
    missingFor: () => [],
    ops: () => sorted,
  };
}
