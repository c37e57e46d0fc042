// Engines of several users over the real channel logs (in a memory database), signatures and
// derivation, with a mailbox and file store that record and a mesh that links the engines in one
// process. Messages between engines are queued and delivered by `settle()`.
import { createCommunityStore, type CommunityStore, type Guild } from '../../community/store';
import { generateSigningKey, signerFrom, type Signer } from '../../core/ed25519';
import { FakeClock } from '../../core/fakeClock';
import { memoryDatabase } from '../../mesh/database';
import type { Mesh, MeshMessage } from '../../mesh/types';
import { P } from '../../perms/bits';
import type { AccessSnapshot } from '../../perms/snapshot';
import { accessFrom } from '../access';
import { createChatStore, type ChannelView, type ChatStore, type UploadState } from '../store';
import { deliveryOf } from '../delivery';
import { deriveChannel } from '../derive';
import { LogStore } from '../log';
import { operationRules } from '../operation';
import type { AskAssistant, ModerationEntry, NewMessageNotice } from '../deps';
import { ChatEngine } from '../engine';
import { voiceRoomOf } from '../voiceRooms';
import type { FilesPort, KeyLookup, MailboxPort, OperationRules } from '../ports';
import type { Attachment, Operation } from '../types';

export const T0 = 1_700_000_000_000;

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
  /** In place of the real operation rules (to hold signature checks back). */
  rules?: OperationRules;
}

export interface TestNode {
  user: string;
  device: string;
  engine: ChatEngine;
  store: ChatStore;
  /** Every change of the upload shown for a message being posted. */
  uploadLog: Array<UploadState | null>;
  logs: LogStore;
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
  /** Opens the channel (marking it read) and answers its derived view. */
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

  /** Another mesh for the engines (the real one over fake peer connections); `engine` is late-bound. */
  constructor(private readonly meshFor?: (user: string, engine: () => ChatEngine) => Mesh) {}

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
    const logs = await LogStore.open(memoryDatabase(), { log: () => {} });
    const store = createChatStore();
    const uploadLog: Array<UploadState | null> = [];
    store.subscribe((st, prev) => {
      if (st.uploads !== prev.uploads) uploadLog.push(Object.values(st.uploads)[0] ?? null);
    });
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
      uploadLog,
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
      rules: opts.rules ?? operationRules,
      keys,
      derive: deriveChannel,
      deliveryOf,
      mailbox: node.mailbox,
      files: node.files,
      mesh: this.meshFor ? this.meshFor(user, () => node.engine) : this.mesh(user),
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
      voiceRoomOf: voiceRoomOf(community),
      notify: (n) => node.notices.push(n),
      uuid: () => `${user}-m${++uuid}`,
      log: (t) => node.logLines.push(t),
    });
    node.view = (ch) => {
      node.engine.open(ch)();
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
export function guild(id: string, channels: string[], owner = 'owner', voiceChannels: string[] = []): Guild {
  const channel = (c: string, i: number, type: 'text' | 'voice') => ({
    id: c,
    guild_id: id,
    name: c,
    type,
    position: i,
    is_private: false,
  });
  return {
    id,
    name: id,
    owner_id: owner,
    icon_url: null,
    description: '',
    channels: [
      ...channels.map((c, i) => channel(c, i, 'text')),
      ...voiceChannels.map((c, i) => channel(c, channels.length + i, 'voice')),
    ],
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
