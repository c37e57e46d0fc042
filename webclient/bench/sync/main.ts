// Two users' chats in one page, linked over real WebRTC data channels with the signalling relayed
// in the page the way the service relays it: one holds 5,000 signed operations of a channel, the
// other none. The run measures how long the second takes to hold all of them after the link came
// up, and then sends the very texts that crossed the link over a bare data channel for comparison.
import { createCommunityStore, type CommunityStore } from '../../src/community/store';
import { generateSigningKey, signerFrom } from '../../src/core/ed25519';
import { systemClock } from '../../src/core/viewModel';
import { memoryDatabase, type P2pDatabase } from '../../src/mesh/database';
import { DEVICE_ID_KEY, SIGN_KEY_KEY } from '../../src/mesh/identity';
import type { ApiClient } from '../../src/api/client';
import { assembleUserChat, type UserChat } from '../../src/chat/assemble';
import { makeOperation, operationRules } from '../../src/chat/operation';
import type { Operation } from '../../src/chat/types';

const GUILD = 'g-bench';
const CHANNEL = 'c-bench';
const WORDS = 'привет как дела сегодня вечером играем ладно ok gg давай завтра в восемь норм'.split(' ');

/** The service as far as two chats in one page need it: device keys and mesh signalling. */
class PageService {
  readonly keys = new Map<string, Record<string, string>>();
  readonly rooms = new Map<string, Set<string>>();
  readonly inboxes = new Map<string, (t: string, d: Record<string, unknown>) => void>();

  api(user: string): ApiClient {
    const reply = async (method: string, path: string, body?: unknown): Promise<unknown> => {
      const put = /^\/api\/v1\/users\/me\/keys\/([^/]+)$/.exec(path);
      if (method === 'PUT' && put) {
        const mine = this.keys.get(user) ?? {};
        mine[decodeURIComponent(put[1]!)] = (body as { public_key: string }).public_key;
        this.keys.set(user, mine);
        return null;
      }
      const get = /^\/api\/v1\/users\/([^/]+)\/keys$/.exec(path);
      if (method === 'GET' && get) {
        const devices = this.keys.get(decodeURIComponent(get[1]!)) ?? {};
        return Object.entries(devices).map(([device_id, public_key]) => ({ device_id, public_key }));
      }
      throw Object.assign(new Error(`${method} ${path}: not served here`), { status: 404 });
    };
    const api = {
      get: (p: string) => reply('GET', p),
      post: (p: string, b?: unknown) => reply('POST', p, b),
      put: (p: string, b?: unknown) => reply('PUT', p, b),
      delete: (p: string) => reply('DELETE', p),
    };
    return {
      api,
      apiFetch: (p: string) => reply('GET', p),
      refreshSession: async () => false,
    } as unknown as ApiClient;
  }

  send(from: string, t: string, d: Record<string, unknown>): void {
    const room = String(d.channel_id);
    const members = this.rooms.get(room) ?? new Set<string>();
    this.rooms.set(room, members);
    const deliver = (to: string, et: string, ed: Record<string, unknown>) =>
      queueMicrotask(() => this.inboxes.get(to)?.(et, ed));
    if (t === 'RTC_JOIN') {
      members.add(from);
      deliver(from, 'RTC_PEERS', { channel_id: room, peers: [...members].filter((u) => u !== from) });
      for (const u of members)
        if (u !== from) deliver(u, 'RTC_PEER_JOINED', { channel_id: room, user_id: from });
    } else if (t === 'RTC_LEAVE') {
      members.delete(from);
      for (const u of members) deliver(u, 'RTC_PEER_LEFT', { channel_id: room, user_id: from });
    } else if (t === 'RTC_SIGNAL') {
      deliver(String(d.to), 'RTC_SIGNAL', { channel_id: room, from, kind: d.kind, data: d.data });
    } else if (t === 'RTC_RELAY') {
      deliver(String(d.to), 'RTC_RELAYED', { channel_id: room, from, data: d.data });
    }
  }
}

function community(me: string, other: string): CommunityStore {
  const c = createCommunityStore();
  c.getState().setMe(me);
  c.getState().setGuilds([
    {
      id: GUILD,
      name: 'Bench',
      owner_id: me,
      icon_url: null,
      description: '',
      channels: [
        { id: CHANNEL, guild_id: GUILD, name: 'general', type: 'text', position: 0, is_private: false },
      ],
    },
  ]);
  c.getState().setMembers(
    GUILD,
    [me, other].map((u) => ({ user_id: u, username: u, display_name: u, role_ids: [], timeout_until: null })),
  );
  return c;
}

/** A database that already holds a device identity and `count` signed messages of that device. */
async function seeded(user: string, count: number): Promise<P2pDatabase> {
  const db = memoryDatabase();
  const device = 'a1b2c3d4e5f6';
  const stored = await generateSigningKey();
  const signer = signerFrom(stored)!;
  await db.setKv(DEVICE_ID_KEY, device);
  await db.setKv(SIGN_KEY_KEY, stored);
  const ops: Operation[] = [];
  const t0 = Date.now() - count * 1000;
  for (let s = 1; s <= count; s++) {
    const text = Array.from({ length: 3 + (s % 12) }, (_, i) => WORDS[(s * 7 + i) % WORDS.length]).join(' ');
    const op = makeOperation(
      'msg',
      { m: crypto.randomUUID(), text },
      { origin: `${user}:${device}`, seq: s, channel: CHANNEL, author: user, ts: t0 + s * 1000 },
    );
    op.sig = await operationRules.sign(op, signer);
    ops.push(op);
  }
  await db.putOps(ops);
  return db;
}

async function chatOf(service: PageService, me: string, other: string, db: P2pDatabase): Promise<UserChat> {
  const store = community(me, other);
  const sender = (t: string, d: unknown) => service.send(me, t, d as Record<string, unknown>);
  const chat = await assembleUserChat(
    {
      api: service.api(me),
      storage: { getItem: () => null, setItem: () => undefined, removeItem: () => undefined },
      localStorage: null,
      community: store,
      snapshots: { get: () => undefined },
      siteDomains: [],
      now: () => Date.now(),
      clock: systemClock,
      iceConfig: () => ({ iceServers: [] }),
      blobs: {
        upload: async () => Promise.reject(new Error('no blobs')),
        download: async () => new ArrayBuffer(0),
      },
      network: { online: () => true, onWake: () => () => undefined },
      ask: async () => '',
      notify: () => undefined,
      reloadDirects: () => undefined,
      openDatabase: async () => db,
      log: () => undefined,
    },
    { user: me, serverOk: () => true, send: sender },
  );
  service.inboxes.set(me, (t, d) => chat.mesh.handleDispatch(t, d));
  return chat;
}

/** Resolves when `test` holds, checked on every change of what `subscribe` follows. */
function when(subscribe: (fn: () => void) => () => void, test: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (test()) return resolve();
    const off = subscribe(() => {
      if (!test()) return;
      off();
      resolve();
    });
  });
}

async function syncRun(
  count: number,
): Promise<{ ms: number; arrivedMs: number; frames: string[]; moved: number }> {
  const service = new PageService();
  // "a" < "b": the holder dials, as the smaller id does.
  const holder = await chatOf(service, 'a-holder', 'b-fresh', await seeded('a-holder', count));
  const fresh = await chatOf(service, 'b-fresh', 'a-holder', memoryDatabase());
  if (holder.logs.channel(CHANNEL).size !== count) throw new Error('seeding failed');
  // A peer that holds nothing is sent what the holder's log answers for an empty vector.
  const moved = holder.logs.channel(CHANNEL).missingFor({}).length;
  // What crosses the link from the holder, to replay over a bare channel afterwards.
  const frames: string[] = [];
  const nativeSend = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (this: RTCDataChannel, data: unknown) {
    if (typeof data === 'string' && this.label === 'ct' && data.startsWith('{"t":"ops"')) frames.push(data);
    return (nativeSend as (this: RTCDataChannel, d: unknown) => void).call(this, data);
  } as typeof nativeSend;
  // When the last of those frames reached the other side: what comes after is the chat's own work.
  let lastFrameAt = 0;
  const onmessage = Object.getOwnPropertyDescriptor(RTCDataChannel.prototype, 'onmessage')!;
  Object.defineProperty(RTCDataChannel.prototype, 'onmessage', {
    ...onmessage,
    set(this: RTCDataChannel, fn: ((ev: MessageEvent) => void) | null) {
      const watched =
        fn &&
        ((ev: MessageEvent) => {
          if (typeof ev.data === 'string' && ev.data.startsWith('{"t":"ops"'))
            lastFrameAt = performance.now();
          fn.call(this, ev);
        });
      onmessage.set!.call(this, watched);
    },
  });
  let upAt = 0;
  const linked = when(
    (fn) => fresh.store.subscribe(fn),
    () => {
      const kind = fresh.store.getState().peers['a-holder'];
      if ((kind === 'direct' || kind === 'turn') && !upAt) upAt = performance.now();
      return upAt > 0;
    },
  );
  let doneAt = 0;
  const synced = when(
    (fn) => fresh.logs.subscribe(fn),
    () => {
      if (fresh.logs.channel(CHANNEL).size >= moved && !doneAt) doneAt = performance.now();
      return doneAt > 0;
    },
  );
  holder.mesh.joinRoom(GUILD);
  fresh.mesh.joinRoom(GUILD);
  await linked;
  await synced;
  RTCDataChannel.prototype.send = nativeSend;
  Object.defineProperty(RTCDataChannel.prototype, 'onmessage', onmessage);
  holder.dispose();
  fresh.dispose();
  return { ms: doneAt - upAt, arrivedMs: lastFrameAt - upAt, frames, moved };
}

/** The same texts over a bare ordered data channel of two connections in this page. */
async function bareRun(frames: string[]): Promise<number> {
  const a = new RTCPeerConnection({ iceServers: [] });
  const b = new RTCPeerConnection({ iceServers: [] });
  a.onicecandidate = (e) => e.candidate && void b.addIceCandidate(e.candidate);
  b.onicecandidate = (e) => e.candidate && void a.addIceCandidate(e.candidate);
  const out = a.createDataChannel('bare', { ordered: true });
  const inbound = new Promise<RTCDataChannel>((r) => (b.ondatachannel = (e) => r(e.channel)));
  await a.setLocalDescription();
  await b.setRemoteDescription(a.localDescription!);
  await b.setLocalDescription();
  await a.setRemoteDescription(b.localDescription!);
  const channel = await inbound;
  if (out.readyState !== 'open') await new Promise((r) => (out.onopen = r));
  let got = 0;
  const all = new Promise<void>((resolve) => {
    channel.onmessage = (e) => {
      JSON.parse(e.data as string);
      if (++got === frames.length) resolve();
    };
  });
  const t0 = performance.now();
  for (const f of frames) {
    // The same back-pressure rule as the mesh: wait while a megabyte is buffered.
    if (out.bufferedAmount >= 1_000_000)
      await new Promise<void>((r) => {
        out.bufferedAmountLowThreshold = 250_000;
        out.onbufferedamountlow = () => r();
      });
    out.send(f);
  }
  await all;
  const ms = performance.now() - t0;
  a.close();
  b.close();
  return ms;
}

declare global {
  interface Window {
    bench(count: number): Promise<{
      syncMs: number;
      arrivedMs: number;
      bareMs: number;
      moved: number;
      frames: number;
      chars: number;
      bytes: number;
    }>;
  }
}

window.bench = async (count) => {
  const { ms, arrivedMs, frames, moved } = await syncRun(count);
  const bareMs = await bareRun(frames);
  const encoder = new TextEncoder();
  return {
    syncMs: ms,
    arrivedMs,
    bareMs,
    bytes: frames.reduce((n, f) => n + encoder.encode(f).length, 0),
    moved,
    frames: frames.length,
    chars: frames.reduce((n, f) => n + f.length, 0),
  };
};
