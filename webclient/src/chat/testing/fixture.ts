// In-memory stand-ins for the engine's collaborators: channel logs, signatures over real Ed25519
// keys, a small derivation, a mailbox and file store that record, and a mesh that links several
// engines in one process. Messages between engines are queued and delivered by `settle()`.
import { createStore } from 'zustand/vanilla';
import { createCommunityStore, type CommunityStore, type Guild } from '../../community/store';
import { fromBase64Url, toBase64Url, utf8 } from '../../core/bytes';
import { generateSigningKey, signerFrom, verifyEd25519, type Signer } from '../../core/ed25519';
import { FakeClock } from '../../core/fakeClock';
import type { Mesh, MeshMessage } from '../../mesh/types';
import { P } from '../../perms/bits';
import type { AccessSnapshot } from '../../perms/snapshot';
import { accessFrom } from '../access';
import type { ChannelView, ChatStoreWrites, CounterName } from '../contract';
import type { AskAssistant, ModerationEntry, NewMessageNotice } from '../deps';
import { ChatEngine } from '../engine';
import { OPERATION_LABEL } from '../labels';
import type {
  ChannelLogPort,
  Derive,
  DeliveryOf,
  FilesPort,
  KeyLookup,
  MailboxPort,
  OperationRules,
  Vector,
} from '../ports';
import type { LogStorePort } from '../deps';
import type { Attachment, DerivedMessage, Operation } from '../types';

export const T0 = 1_700_000_000_000;

const byTsId = (a: Operation, b: Operation) => a.ts - b.ts || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** One channel's operations with contiguous watermarks, a base and missing-for. */
export class MemoryLog implements ChannelLogPort {
  private readonly byId = new Map<string, Operation>();
  private readonly seqs = new Map<string, Set<number>>();
  private baseVec: Vector = {};

  constructor(readonly channel: string) {}

  get size() {
    return this.byId.size;
  }
  has(id: string) {
    return this.byId.has(id);
  }
  get(id: string) {
    return this.byId.get(id);
  }
  add(op: Operation): boolean {
    if (this.byId.has(op.id)) return false;
    this.byId.set(op.id, op);
    let set = this.seqs.get(op.o);
    if (!set) this.seqs.set(op.o, (set = new Set()));
    set.add(op.s);
    return true;
  }
  put(op: Operation) {
    this.byId.set(op.id, op);
  }
  maxSeq(origin: string) {
    return Math.max(this.baseVec[origin] ?? 0, ...(this.seqs.get(origin) ?? []));
  }
  applyBase(base: Vector) {
    for (const [o, n] of Object.entries(base)) this.baseVec[o] = Math.max(this.baseVec[o] ?? 0, n);
  }
  base() {
    return { ...this.baseVec };
  }
  vector() {
    const out: Vector = {};
    for (const o of new Set([...this.seqs.keys(), ...Object.keys(this.baseVec)])) {
      let w = this.baseVec[o] ?? 0;
      const set = this.seqs.get(o);
      while (set?.has(w + 1)) w++;
      if (w > 0) out[o] = w;
    }
    return out;
  }
  trim(): Operation[] {
    return [];
  }
  missingFor(vector: Vector, limit = 2000) {
    return this.ops()
      .filter((op) => !op.local && op.s > (vector[op.o] ?? 0))
      .slice(-limit);
  }
  ops() {
    return [...this.byId.values()].sort(byTsId);
  }
}

export class MemoryLogStore implements LogStorePort {
  readonly logs = new Map<string, MemoryLog>();
  private readonly listeners = new Set<(chans: ReadonlySet<string>) => void>();
  private pending: Set<string> | null = null;

  channel(ch: string): MemoryLog {
    let l = this.logs.get(ch);
    if (!l) this.logs.set(ch, (l = new MemoryLog(ch)));
    return l;
  }
  channels() {
    return [...this.logs.keys()];
  }
  add(ch: string, ops: readonly Operation[]) {
    const l = this.channel(ch);
    const added = ops.filter((op) => l.add(op));
    if (added.length) this.emit(ch);
    return { added };
  }
  update(ch: string, op: Operation) {
    this.channel(ch).put(op);
    this.emit(ch);
  }
  applyBase(ch: string, base: Vector) {
    this.channel(ch).applyBase(base);
    this.emit(ch);
  }
  subscribe(fn: (chans: ReadonlySet<string>) => void) {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }
  private emit(ch: string) {
    if (this.pending) return void this.pending.add(ch);
    this.pending = new Set([ch]);
    queueMicrotask(() => {
      const chans = this.pending!;
      this.pending = null;
      this.listeners.forEach((fn) => fn(chans));
    });
  }
}

/** Sorted-key JSON without the fields that are not signed. */
export function signedText(op: Operation): string {
  const canon = (v: unknown): string => {
    if (Array.isArray(v)) return `[${v.map(canon).join(',')}]`;
    if (v && typeof v === 'object')
      return `{${Object.keys(v)
        .filter((k) => (v as Record<string, unknown>)[k] !== undefined)
        .sort()
        .map((k) => `${JSON.stringify(k)}:${canon((v as Record<string, unknown>)[k])}`)
        .join(',')}}`;
    return JSON.stringify(v);
  };
  const { sig: _s, u: _u, local: _l, pending: _p, ...rest } = op;
  return `${OPERATION_LABEL}\n${canon(rest)}`;
}

export const testRules: OperationRules = {
  acceptable(op: unknown, channel: string): op is Operation {
    if (!op || typeof op !== 'object') return false;
    const o = op as Record<string, unknown>;
    return (
      typeof o.o === 'string' &&
      o.o.length > 0 &&
      o.o.length <= 120 &&
      typeof o.s === 'number' &&
      Number.isInteger(o.s) &&
      o.s >= 1 &&
      o.id === `${o.o}#${o.s}` &&
      o.ch === channel &&
      typeof o.a === 'string' &&
      (o.o.startsWith(`${o.a}:`) || o.o.startsWith('legacy:')) &&
      typeof o.ts === 'number' &&
      Number.isFinite(o.ts)
    );
  },
  async sign(op, signer) {
    return toBase64Url(await signer.sign(utf8(signedText(op))));
  },
  async verify(op, keys) {
    const device = op.o.slice(op.a.length + 1);
    const key = await keys(op.a, device);
    if (!key) return 'unknown';
    const sig = typeof op.sig === 'string' ? fromBase64Url(op.sig) : null;
    if (!sig) return 'invalid';
    return (await verifyEd25519(key, utf8(signedText(op)), sig)) ? 'valid' : 'invalid';
  },
};

/** Messages with edits by their author, deletes by the author or a moderator, reactions, pins. */
export const testDerive: Derive = (ops, ctx) => {
  const byId: Record<string, DerivedMessage> = {};
  const gone = new Set<string>();
  const reacts = new Map<string, Map<string, boolean>>();
  const pins = new Map<string, boolean>();
  const votes = new Map<string, Map<string, number[]>>();
  for (const op of ops) {
    const msg = byId[op.m];
    if (op.k === 'msg' && !msg) {
      byId[op.m] = {
        id: op.m,
        channel_id: op.ch,
        author_id: op.a,
        content: op.text ?? '',
        created_at: new Date(op.ts).toISOString(),
        edited_at: null,
        reactions: [],
        attachments: op.att ?? [],
        reply_to_id: op.reply ?? null,
        nonce: null,
        is_webhook: false,
        thread_id: op.th ?? null,
        thread_name: op.tn ?? null,
        title: null,
        tags: [],
        poll: null,
        forwarded: null,
        author_name: op.nm ?? null,
        author_avatar: null,
        origin: op.o,
        seq: op.s,
        unverified: op.u === true,
        local: op.local,
      };
    } else if (!msg) continue;
    else if (op.k === 'edit' && op.a === msg.author_id) {
      msg.content = op.text ?? '';
      msg.edited_at = new Date(op.ts).toISOString();
    } else if (op.k === 'del') {
      if (op.a === msg.author_id || ((ctx.permissions(op.a) ?? 0) & P.MANAGE_MESSAGES && !op.u))
        gone.add(op.m);
    } else if (op.k === 'react' && !op.u) {
      const r = reacts.get(op.m) ?? new Map<string, boolean>();
      r.set(`${op.emoji}\u0000${op.a}`, op.add !== false);
      reacts.set(op.m, r);
    } else if (op.k === 'pin' && !op.u) pins.set(op.m, op.add !== false);
    else if (op.k === 'vote' && !op.u) {
      const v = votes.get(op.m) ?? new Map<string, number[]>();
      v.set(op.a, op.opt ?? []);
      votes.set(op.m, v);
    }
  }
  for (const [m, r] of reacts) {
    const counts = new Map<string, { count: number; me: boolean }>();
    for (const [key, on] of r) {
      if (!on) continue;
      const [emoji, user] = key.split('\u0000') as [string, string];
      const c = counts.get(emoji) ?? { count: 0, me: false };
      c.count++;
      c.me ||= user === ctx.me;
      counts.set(emoji, c);
    }
    if (byId[m]) byId[m].reactions = [...counts].map(([emoji, c]) => ({ emoji, ...c }));
  }
  for (const [m, v] of votes) {
    const msg = byId[m];
    if (msg)
      msg.poll = {
        q: '',
        opts: [],
        multi: false,
        counts: [],
        voters: v.size,
        mine: v.get(ctx.me) ?? [],
      };
  }
  gone.forEach((m) => delete byId[m]);
  const list = Object.values(byId);
  list.forEach((m) => (m.pinned = pins.get(m.id) === true));
  return {
    entries: list.filter((m) => !m.thread_id).map((message) => ({ kind: 'message' as const, message })),
    pins: list.filter((m) => m.pinned),
    threads: {},
    byId,
  };
};

export const testDeliveryOf: DeliveryOf = (op, own, marks) => {
  if (op.o !== own || op.local) return 'delivered';
  if (op.s <= (marks.delivered[op.ch] ?? 0)) return 'delivered';
  if (op.s <= (marks.mailQueued[op.ch] ?? 0)) return 'mailQueued';
  return marks.failed[op.ch]?.has(op.s) ? 'sendFailed' : 'pending';
};

export class RecordingMailbox implements MailboxPort {
  readonly queued: Array<{ channel: string; ops: Operation[] }> = [];
  flushes = 0;
  enqueue(channel: string, ops: readonly Operation[]) {
    this.queued.push({ channel, ops: [...ops] });
  }
  async flush() {
    this.flushes++;
  }
  async fetch() {}
  async start() {}
  dispose() {}
  ids(channel?: string): string[] {
    return this.queued
      .filter((q) => !channel || q.channel === channel)
      .flatMap((q) => q.ops.map((o) => o.id));
  }
}

export class RecordingFiles implements FilesPort {
  readonly messages: Array<{ peer: string; t: string }> = [];
  prepared: Attachment[][] = [];
  failUpload: Error | null = null;
  async add(file: File): Promise<Attachment> {
    return {
      id: file.name,
      hash: file.name,
      filename: file.name,
      content_type: file.type,
      size_bytes: file.size,
      url: `p2p:${file.name}`,
    };
  }
  async prepareForSend(att: Attachment[], onProgress?: (p: { fraction: number; status?: string }) => void) {
    this.prepared.push(att);
    onProgress?.({ fraction: 0.5, status: 'Отправка…' });
    if (this.failUpload) throw this.failUpload;
    return att.map((a) => ({ ...a, relay: { id: 'f'.repeat(32), k: 'key' } }));
  }
  async fetch(): Promise<never> {
    throw new Error('not held');
  }
  handleMessage(peer: string, message: { t: string }) {
    this.messages.push({ peer, t: message.t });
  }
  handleChannel() {}
  dispose() {}
}

export interface TestStoreState extends ChatStoreWrites {
  channels: Record<string, ChannelView>;
  unread: Record<string, { count: number; mentions: number }>;
  peers: Record<string, string>;
  counters: Record<string, number>;
  uploads: Record<string, { status: string; fraction: number }>;
  uploadLog: Array<{ status: string; fraction: number } | null>;
  files: Record<string, unknown>;
}

export function testStore() {
  return createStore<TestStoreState>()((set) => ({
    channels: {},
    unread: {},
    peers: {},
    counters: {},
    uploads: {},
    uploadLog: [],
    files: {},
    setChannel: (ch, view) => set((s) => ({ channels: { ...s.channels, [ch]: view } })),
    addUnread: (ch, count, mentions) =>
      set((s) => {
        const cur = s.unread[ch] ?? { count: 0, mentions: 0 };
        return {
          unread: { ...s.unread, [ch]: { count: cur.count + count, mentions: cur.mentions + mentions } },
        };
      }),
    markRead: (ch) =>
      set((s) => {
        const { [ch]: _gone, ...rest } = s.unread;
        return { unread: rest };
      }),
    setFile: (hash, p) => set((s) => ({ files: { ...s.files, [hash]: p } })),
    setPeer: (user, kind) => set((s) => ({ peers: { ...s.peers, [user]: kind ?? 'gone' } })),
    bumpCounter: (name: CounterName, by = 1) =>
      set((s) => ({ counters: { ...s.counters, [name]: (s.counters[name] ?? 0) + by } })),
    setUpload: (key, v) =>
      set((s) => {
        const uploads = { ...s.uploads };
        if (v) uploads[key] = v;
        else delete uploads[key];
        return { uploads, uploadLog: [...s.uploadLog, v] };
      }),
  }));
}

/** Keys of every test device, and per engine which of them it has learned. */
const signingKeys = new Map<string, Promise<Signer>>();
export function keyOf(user: string, device: string): Promise<Signer> {
  const id = `${user}:${device}`;
  let k = signingKeys.get(id);
  if (!k) signingKeys.set(id, (k = generateSigningKey(false).then((s) => signerFrom(s)!)));
  return k;
}

export interface NodeOptions {
  device?: string;
  rooms: Record<string, string[]>;
  guilds?: Guild[];
  dms?: Array<{ id: string; member_ids: string[] }>;
  /** Keys this node does not know yet (user ids). */
  unknownKeysOf?: string[];
  signer?: boolean;
  ask?: AskAssistant;
}

export interface TestNode {
  user: string;
  device: string;
  engine: ChatEngine;
  store: ReturnType<typeof testStore>;
  logs: MemoryLogStore;
  mailbox: RecordingMailbox;
  files: RecordingFiles;
  community: CommunityStore;
  snapshots: Map<string, AccessSnapshot>;
  kv: Map<string, unknown>;
  read: Map<string, number>;
  notices: NewMessageNotice[];
  moderation: ModerationEntry[];
  automod: Array<{ text: string; history: number }>;
  speaking: Array<{ peer: string; channel: string; speaking: boolean }>;
  logLines: string[];
  unknownKeys: Set<string>;
  signerOn: boolean;
  engineRooms: Record<string, string[]>;
  /** Opens the channel and answers its derived view. */
  view(ch: string): ChannelView;
  texts(ch: string): string[];
}

/** Engines of several users linked by an in-memory mesh. */
export class TestNet {
  readonly clock = new FakeClock();
  readonly nodes = new Map<string, TestNode>();
  readonly frames: Array<{ from: string; to: string; msg: MeshMessage; size: number }> = [];
  readonly drains: Array<{ from: string; to: string; before: number }> = [];
  private readonly links = new Set<string>();
  private readonly queue: Array<() => void> = [];
  /** Changes or drops a frame in flight (return null to drop). */
  tamper: ((from: string, to: string, msg: MeshMessage) => MeshMessage | null) | null = null;
  relaySigner: Signer | null = null;

  now = () => T0 + this.clock.now;

  private pair = (a: string, b: string) => (a < b ? `${a}|${b}` : `${b}|${a}`);

  linked(a: string, b: string) {
    return this.links.has(this.pair(a, b));
  }

  private roomsOf(user: string): string[] {
    return Object.keys(this.nodes.get(user)?.engineRooms ?? {});
  }

  private mesh(me: string): Mesh {
    const shares = (peer: string, room: string) =>
      this.roomsOf(me).includes(room) && this.roomsOf(peer).includes(room);
    return {
      joinRoom() {},
      leaveRoom() {},
      resync() {},
      networkChanged() {},
      handleDispatch: () => false,
      sendTo: (peer, message) => {
        if (!this.linked(me, peer)) return false;
        const json = JSON.stringify(message);
        this.frames.push({ from: me, to: peer, msg: JSON.parse(json) as MeshMessage, size: json.length });
        this.queue.push(() => {
          let msg = JSON.parse(json) as MeshMessage;
          if (this.tamper) {
            const t = this.tamper(me, peer, msg);
            if (!t) return;
            msg = t;
          }
          this.nodes.get(peer)?.engine.handleMessage(me, msg, null);
        });
        return true;
      },
      drain: async (peer) => {
        this.drains.push({ from: me, to: peer, before: this.frames.length });
      },
      openFileChannel: () => null,
      isReachable: (peer) => this.linked(me, peer),
      peerInfo: () => null,
      sharesRoom: shares,
      peerRooms: (peer) => this.roomsOf(me).filter((r) => shares(peer, r)),
      knownPeers: () =>
        [...this.nodes.keys()].filter((u) => u !== me && this.roomsOf(me).some((r) => shares(u, r))),
      directPeers: () => [...this.nodes.keys()].filter((u) => this.linked(me, u)),
      dispose() {},
    };
  }

  async add(user: string, opts: NodeOptions): Promise<TestNode> {
    const device = opts.device ?? `${user}dev`;
    const signer = await keyOf(user, device);
    const logs = new MemoryLogStore();
    const store = testStore();
    const community = createCommunityStore();
    community.getState().setGuilds(opts.guilds ?? []);
    community.getState().setDms((opts.dms ?? []).map((d) => ({ ...d, type: 'dm', name: d.id })));
    const snapshots = new Map<string, AccessSnapshot>();
    const kv = new Map<string, unknown>();
    const read = new Map<string, number>();
    const node = {
      user,
      device,
      store,
      logs,
      community,
      snapshots,
      kv,
      read,
      mailbox: new RecordingMailbox(),
      files: new RecordingFiles(),
      notices: [],
      moderation: [],
      automod: [],
      speaking: [],
      logLines: [],
      unknownKeys: new Set(opts.unknownKeysOf ?? []),
      signerOn: opts.signer ?? true,
      engineRooms: opts.rooms,
    } as unknown as TestNode;
    const keys: KeyLookup = async (u, dev) => {
      if (dev === 'relay' && (u.startsWith('wh:') || u.startsWith('bot:')))
        return this.relaySigner?.publicKey ?? null;
      if (node.unknownKeys.has(u)) return null;
      return this.nodes.has(u) || signingKeys.has(`${u}:${dev}`) ? (await keyOf(u, dev)).publicKey : null;
    };
    let uuid = 0;
    node.engine = new ChatEngine({
      me: user,
      device: () => device,
      signer: () => (node.signerOn ? signer : null),
      now: this.now,
      clock: this.clock,
      logs,
      rules: testRules,
      keys,
      derive: testDerive,
      deliveryOf: testDeliveryOf,
      mailbox: node.mailbox,
      files: node.files,
      mesh: this.mesh(user),
      access: accessFrom({ snapshots, community, siteDomains: [], now: this.now }),
      rooms: () => opts.rooms,
      store,
      kv: { getKv: async (k) => kv.get(k) as never, setKv: async (k, v) => void kv.set(k, v) },
      readPointers: {
        get: (ch) => read.get(ch) ?? 0,
        set: (ch, at) => read.set(ch, Math.max(read.get(ch) ?? 0, at)),
      },
      reportModeration: async (e) => void node.moderation.push(e),
      automod: {
        consider: (_s, msg, history) => (
          node.automod.push({ text: msg.text, history: history.length }),
          null
        ),
      },
      ask: opts.ask ?? (async () => 'нет ответа'),
      typing: community,
      onSpeaking: (peer, channel, speaking) => node.speaking.push({ peer, channel, speaking }),
      notify: (n) => node.notices.push(n),
      uuid: () => `${user}-m${++uuid}`,
      log: (t) => node.logLines.push(t),
    });
    node.view = (ch) => {
      node.engine.open(ch);
      return store.getState().channels[ch]!;
    };
    node.texts = (ch) =>
      node.view(ch).entries.flatMap((e) => (e.kind === 'message' ? [e.message.content] : []));
    this.nodes.set(user, node);
    await node.engine.start();
    return node;
  }

  /** Opens the link between two users; both say hello. */
  link(a: string, b: string) {
    this.links.add(this.pair(a, b));
    this.nodes.get(a)!.engine.peerUp(b, 'direct');
    this.nodes.get(b)!.engine.peerUp(a, 'direct');
  }

  unlink(a: string, b: string) {
    this.links.delete(this.pair(a, b));
    this.nodes.get(a)!.engine.peerDown(b);
    this.nodes.get(b)!.engine.peerDown(a);
  }

  /** Delivers every queued frame and waits until every engine has dealt with everything. */
  async settle(): Promise<void> {
    for (;;) {
      while (this.queue.length) this.queue.shift()!();
      await Promise.all([...this.nodes.values()].map((n) => n.engine.idle()));
      if (!this.queue.length) return;
    }
  }

  framesOf(t: string, from?: string, to?: string) {
    return this.frames.filter((f) => f.msg.t === t && (!from || f.from === from) && (!to || f.to === to));
  }
}

/** A server with one text channel per id, everyone permitted unless a snapshot says otherwise. */
export function guild(id: string, channels: string[], owner = 'owner'): Guild {
  return {
    id,
    name: id,
    owner_id: owner,
    icon_url: null,
    description: '',
    channels: channels.map((c, i) => ({
      id: c,
      guild_id: id,
      name: c,
      type: 'text',
      position: i,
      is_private: false,
    })),
  };
}

/** A snapshot where the default role has `everyone` and the listed members have extra role bits. */
export function snapshotOf(
  members: Record<string, number>,
  everyone = P.VIEW_CHANNEL | P.SEND_MESSAGES,
): AccessSnapshot {
  return {
    owner_id: 'owner',
    roles: [
      { id: 'everyone', is_default: true, permissions: everyone, color: null, position: 0 },
      ...Object.entries(members).map(([u, bits]) => ({
        id: `r-${u}`,
        is_default: false,
        permissions: bits,
        color: null,
        position: 1,
      })),
    ],
    members: Object.keys(members).map((u) => ({
      user_id: u,
      role_ids: [`r-${u}`],
      timeout_until: null,
      keys: [],
    })),
    overwrites: [],
    channels: [],
    automod: null,
    purges: [],
  };
}
