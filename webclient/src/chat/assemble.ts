// Puts one signed-in user's text chat together: the local database, the device identity and the
// peers' key directory, the channel logs, the message mesh, the replication engine, the mailbox and
// the attachments. Everything outside the chat (REST client, community lists, access snapshots,
// clock, ICE configuration, notifications) comes in through `AssembleDeps`.
import { voiceRoomOf } from './voiceRooms';
import type { ApiClient } from '../api/client';
import type { CommunityStore } from '../community/store';
import type { KeyValueStore } from '../core/storage';
import type { Clock } from '../core/viewModel';
import { openP2pDatabase, type P2pDatabase } from '../mesh/database';
import { loadIdentity, type DeviceIdentity } from '../mesh/identity';
import { createKeyDirectory } from '../mesh/keyDirectory';
import { createMesh } from '../mesh/mesh';
import type { Mesh, MeshOptions } from '../mesh/types';
import type { AccessSnapshot } from '../perms/snapshot';
import { AutomodReporter } from '../perms/report';
import { accessFrom } from './access';
import type { AskAssistant, NewMessageNotice } from './deps';
import { deliveryOf } from './delivery';
import { deriveChannel } from './derive';
import { ChatEngine } from './engine';
import { createFiles, type Files } from './files/files';
import { openBrowserImage } from './files/thumbnail';
import { browserNetwork, type BlobTransport, type NetworkSignal } from './files/relayBlob';
import { LogStore } from './log';
import { legacyChannels, logStoreTarget, migrateHistory } from './migrate';
import { createMailbox, type Mailbox } from './mailbox/mailbox';
import type { ChannelRoom } from './mailbox/audience';
import { operationRules } from './operation';
import type { MailboxPort } from './ports';
import type { AssembleContext, ChatParts } from './session';
import { createChatStore, type ChatStore } from './store';
import type { TestSurfaceSource } from './testSurface';
import type { Operation } from './types';
import { localReadPointers } from './unread';

export interface AssembleDeps {
  api: ApiClient;
  storage: KeyValueStore;
  /** The page's local storage for read pointers (null where there is none). */
  localStorage: Storage | null;
  community: CommunityStore;
  snapshots: { get(guildId: string): AccessSnapshot | undefined };
  siteDomains: string[];
  /** Server-adjusted time (ms). */
  now: () => number;
  clock: Clock;
  iceConfig: (relayOnly: boolean) => RTCConfiguration;
  blobs: BlobTransport;
  network?: NetworkSignal;
  ask: AskAssistant;
  notify: (notice: NewMessageNotice) => void;
  onSpeaking?: (peer: string, channel: string, speaking: boolean) => void;
  /** A box came for a direct conversation this device does not know yet. */
  reloadDirects: () => void;
  openDatabase?: (user: string) => Promise<P2pDatabase>;
  createPeerConnection?: MeshOptions['createPeerConnection'];
  log?: (text: string) => void;
}

export interface UserChat extends ChatParts {
  engine: ChatEngine;
  store: ChatStore;
  identity: DeviceIdentity;
  files: Files;
  logs: LogStore;
  meshInstance: Mesh;
  test: TestSurfaceSource;
}

/** Rooms of the mesh with the channels that live in them (a conversation is its own channel). */
export function roomChannels(community: CommunityStore): Record<string, string[]> {
  const s = community.getState();
  const out: Record<string, string[]> = {};
  for (const id of s.guildOrder) {
    const g = s.guilds[id];
    if (g) out[id] = g.channels.filter((c) => c.type === 'text').map((c) => c.id);
  }
  for (const d of s.dms) out[d.id] = [d.id];
  return out;
}

export function roomOf(community: CommunityStore, snapshots: AssembleDeps['snapshots']) {
  return (channel: string): ChannelRoom | null => {
    const s = community.getState();
    const dm = s.dms.find((d) => d.id === channel);
    if (dm) return { kind: 'dm', members: dm.member_ids };
    for (const id of s.guildOrder) {
      const c = s.guilds[id]?.channels.find((x) => x.id === channel);
      if (!c) continue;
      return {
        kind: 'server',
        members: (s.members[id] ?? []).map((m) => m.user_id),
        isPrivate: c.is_private,
        snapshot: snapshots.get(id) ?? null,
      };
    }
    return null;
  };
}

/** Every key of the page's local storage (where older clients kept their history). */
function storageKeys(storage: Storage | null): string[] {
  const keys: string[] = [];
  if (!storage) return keys;
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null) keys.push(k);
  }
  return keys;
}

export async function assembleUserChat(deps: AssembleDeps, ctx: AssembleContext): Promise<UserChat> {
  const log = deps.log ?? ((t: string) => console.warn(t));
  const me = ctx.user;
  const db = await (deps.openDatabase ?? openP2pDatabase)(me);
  const closers: Array<() => void> = [() => db.close()];
  try {
    const identity = await loadIdentity({ db, put: (path, body) => deps.api.api.put(path, body), log });
    const keys = createKeyDirectory({ get: (path) => deps.api.api.get(path), now: deps.now, log });
    const logs = await LogStore.open(db, { log: (text, e) => log(`${text}: ${String(e ?? '')}`) });
    closers.unshift(() => logs.close());
    await migrateHistory(
      deps.storage,
      legacyChannels(storageKeys(deps.localStorage)),
      { deviceId: identity.deviceId, me },
      logStoreTarget(logs, db.persistent),
    ).catch((e: unknown) => log(`chat: migrating older history: ${String(e)}`));
    const store = createChatStore();
    let engine: ChatEngine | null = null;
    let files: Files | null = null;
    let mailbox: Mailbox | null = null;
    // The engine and the mailbox know each other: the engine queues into it, it hands boxes back.
    const mailboxPort: MailboxPort & { flush(): Promise<void> } = {
      enqueue: (ch, ops) => mailbox?.enqueue(ch, ops),
      flush: () => mailbox?.flush() ?? Promise.resolve(),
      fetch: () => mailbox?.fetch() ?? Promise.resolve(),
      start: () => mailbox?.start() ?? Promise.resolve(),
      dispose: () => mailbox?.dispose(),
    };
    const mesh = createMesh({
      me,
      send: ctx.send,
      onMessage: (peer, msg, via) => engine?.handleMessage(peer, msg, via),
      onPeerUp: (peer, kind) => engine?.peerUp(peer, kind),
      onPeerDown: (peer) => engine?.peerDown(peer),
      onChange: () => undefined,
      onFileChannel: (peer, channel) => files?.handleChannel(peer, channel),
      serverOk: ctx.serverOk,
      device: () => identity.deviceId,
      signer: () => identity.signer,
      keyFor: keys.keyFor,
      iceConfig: deps.iceConfig,
      createPeerConnection: deps.createPeerConnection,
      log,
    });
    closers.unshift(() => mesh.dispose());
    files = createFiles({
      db,
      blobs: deps.blobs,
      mesh: () => mesh,
      clock: deps.clock,
      now: deps.now,
      network: deps.network ?? browserNetwork(),
      openImage: openBrowserImage,
      progress: (hash, p) => store.getState().setFile(hash, p),
      log,
    });
    closers.unshift(() => files?.dispose());
    const access = accessFrom({
      snapshots: deps.snapshots,
      community: deps.community,
      siteDomains: deps.siteDomains,
      now: deps.now,
    });
    const reporter = new AutomodReporter({
      me: () => me,
      now: deps.now,
      siteDomains: deps.siteDomains,
      post: (path, body) => deps.api.api.post(path, body),
    });
    engine = new ChatEngine({
      me,
      device: () => identity.deviceId,
      signer: () => identity.signer,
      now: deps.now,
      clock: deps.clock,
      logs,
      rules: operationRules,
      keys: keys.keyFor,
      derive: deriveChannel,
      deliveryOf,
      mailbox: mailboxPort,
      files,
      mesh,
      access,
      rooms: () => roomChannels(deps.community),
      store,
      kv: db,
      readPointers: localReadPointers(me, deps.localStorage),
      reportModeration: async (entry) => {
        await deps.api.api.post(`/api/v1/channels/${encodeURIComponent(entry.channel)}/mod-log`, {
          action: entry.action,
          message_id: entry.messageId,
          author_id: entry.authorId,
        });
      },
      automod: reporter,
      ask: deps.ask,
      typing: deps.community,
      onSpeaking: deps.onSpeaking ?? (() => undefined),
      voiceRoomOf: voiceRoomOf(deps.community),
      notify: deps.notify,
      log,
    });
    const eng = engine;
    closers.unshift(() => eng.dispose());
    mailbox = createMailbox({
      api: deps.api,
      db,
      storage: deps.storage,
      clock: deps.clock,
      now: deps.now,
      me,
      device: identity.deviceId,
      signer: identity.signer,
      signingKeyRegistered: identity.registered ? Promise.resolve() : new Promise<void>(() => undefined),
      keys: keys.keyFor,
      roomOf: roomOf(deps.community, deps.snapshots),
      logs: (ch) => logs.channel(ch),
      channels: () => logs.channels(),
      marks: eng.book.marks,
      sink: eng,
      onMarks: (ch) => eng.marksChanged(ch),
      onUnknownChannel: () => deps.reloadDirects(),
      count: (name, by) => store.getState().bumpCounter(`mail.${name}`, by),
      log,
    });
    const mb = mailbox;
    closers.unshift(() => mb.dispose());
    const unkeys = keys.subscribe(() => eng.keysChanged());
    closers.unshift(unkeys);
    await eng.start();

    const lastOwnOperation = (): Operation | undefined => {
      const origin = `${me}:${identity.deviceId}`;
      let newest: Operation | undefined;
      for (const ch of logs.channels())
        for (const op of logs.channel(ch).ops())
          if (op.o === origin && (!newest || op.ts > newest.ts)) newest = op;
      return newest;
    };

    return {
      engine: eng,
      store,
      identity,
      files,
      logs,
      meshInstance: mesh,
      mesh,
      mailbox: {
        start: () => mb.start(),
        fetch: () => mb.fetch(),
        requeueAfterReady: () => mb.requeueAfterReady(),
      },
      // The service relays what integrations post; their signatures are checked like any other.
      integrationMessage: (op) => {
        if (typeof op.ch === 'string' && typeof op.a === 'string')
          void eng.ingest(op.ch, [op as Operation], op.a, false);
      },
      test: {
        state: () => {
          const s = store.getState();
          return { counters: s.counters, peers: s.peers };
        },
        lastOwnOperation,
        sendTo: (peer, message) => mesh.sendTo(peer, message),
      },
      dispose() {
        for (const close of closers) {
          try {
            close();
          } catch (e) {
            log(`chat: closing: ${String(e)}`);
          }
        }
        store.getState().reset();
      },
    };
  } catch (e) {
    for (const close of closers) close();
    throw e;
  }
}
