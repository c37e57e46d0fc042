// What the replication engine is built from. Every piece is injected, so the engine runs the same
// over the real log store, mesh and mailbox as over the small in-memory fakes of its tests.
import type { Signer } from '../core/ed25519';
import type { Clock } from '../core/viewModel';
import type { Mesh } from '../mesh/types';
import type { EarlierMessage } from '../perms/automod';
import type { IncomingMessage } from '../perms/report';
import type { AccessSnapshot } from '../perms/snapshot';
import type { ChatStore } from './store';
import type { TypingStore } from './typing';
import type {
  ChannelLogPort,
  Derive,
  DeliveryMarks,
  DeliveryOf,
  FilesPort,
  KeyLookup,
  MailboxPort,
  OperationRules,
  Vector,
} from './ports';
import type { Operation } from './types';

/** All channel logs of the signed-in user, with persistence and change notices (chat/log.ts). */
export interface LogStorePort {
  /** The channel's log (an empty one when the channel has none yet). */
  channel(ch: string): ChannelLogPort;
  /** Channels with a log. */
  channels(): string[];
  /** Adds operations not yet present (trimming, persisting, notifying); `added` are the new ones. */
  add(ch: string, ops: readonly Operation[]): { added: Operation[] };
  /** Stores a new version of an operation already present (a signature added, a flag cleared). */
  update(ch: string, op: Operation): unknown;
  /** Raises the channel's base (persisted). */
  applyBase(ch: string, base: Vector): unknown;
  /** Changed channels, once per turn. */
  subscribe(listener: (channels: ReadonlySet<string>) => void): () => void;
}

/** Who may do what in a channel: server snapshots and direct-conversation member lists. */
export interface AccessPort {
  /** Permission bits of a user in a channel; null when the server's permissions are unknown. */
  permissions(user: string, channel: string): number | null;
  /** Whether a user may see the channel (unknown permissions: unless the channel is private). */
  mayView(user: string, channel: string): boolean;
  slowmodeSeconds(channel: string): number;
  /** Whether auto-moderation or a purge hides this message. */
  hidden(channel: string, op: Operation, earlier: readonly Operation[]): boolean;
  /** The server of a server channel; null for a direct conversation. */
  guildOf(channel: string): string | null;
  snapshot(channel: string): AccessSnapshot | undefined;
}

/** Small persisted records (the local database's "kv" store). */
export interface KvPort {
  getKv<T = unknown>(key: string): Promise<T | undefined>;
  setKv(key: string, value: unknown): Promise<void>;
}

/** A moderator's action on someone else's message, for the server's moderation log. */
export interface ModerationEntry {
  guild: string;
  channel: string;
  action: 'delete' | 'pin' | 'unpin';
  messageId: string;
  authorId: string;
}

export interface AutomodPort {
  consider(snap: AccessSnapshot | undefined, msg: IncomingMessage, history: EarlierMessage[]): string | null;
}

/** One question to the local assistant; `onText` gets the whole answer so far as it grows. */
export type AskAssistant = (request: {
  prompt: string;
  context: string;
  onText: (text: string) => void;
}) => Promise<string>;

export interface NewMessageNotice {
  channel: string;
  op: Operation;
  mention: boolean;
}

/** Read pointers per channel (time of the newest message seen). */
export interface ReadPointerStore {
  get(channel: string): number;
  set(channel: string, at: number): void;
}

export interface EngineDeps {
  me: string;
  /** The device id; null until the identity is loaded. */
  device: () => string | null;
  signer: () => Signer | null;
  /** Server-adjusted time (ms). */
  now: () => number;
  clock: Clock;
  logs: LogStorePort;
  rules: OperationRules;
  keys: KeyLookup;
  derive: Derive;
  deliveryOf: DeliveryOf;
  /** The mailbox; `flush` sends what is queued at once (a retry the user asked for). */
  mailbox: MailboxPort & { flush?(): Promise<void> };
  /** Delivery marks shared with the mailbox (loaded from "delivered"/"mailQueued" when absent). */
  marks?: DeliveryMarks;
  files: FilesPort;
  mesh: Mesh;
  access: AccessPort;
  /** Room id -> its channel ids (a direct conversation is a room with itself as its channel). */
  rooms: () => Record<string, string[]>;
  store: ChatStore;
  kv: KvPort;
  readPointers: ReadPointerStore;
  reportModeration: (entry: ModerationEntry) => Promise<void>;
  automod: AutomodPort;
  ask: AskAssistant;
  /** The community store's typing map. */
  typing: TypingStore;
  /** A peer's voice speaking relay (already checked to come from a member of the channel's room). */
  onSpeaking: (peer: string, channel: string, speaking: boolean) => void;
  /** The room a voice channel or call room belongs to; null when it is none of ours. */
  voiceRoomOf: (voiceChannel: string) => string | null;
  /** The newest new message of a batch, when it is less than 2 minutes old. */
  notify: (notice: NewMessageNotice) => void;
  uuid?: () => string;
  log?: (text: string) => void;
}
