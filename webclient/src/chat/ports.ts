// The seams between the replication engine and the pieces it drives: the channel log, operation
// signatures, derivation, the mailbox and attachments. Each piece implements its port in its own
// module; the engine and its tests only see these interfaces.
import type { Signer } from '../core/ed25519';
import type { Attachment, ChannelEntry, DeliveryState, DerivedMessage, FileRecord, Operation } from './types';

/** Per origin: the highest sequence number known to be present (or trimmed away). */
export type Vector = Record<string, number>;

/** One channel's operations with their watermarks, base and version vector (chat/log.ts). */
export interface ChannelLogPort {
  readonly channel: string;
  readonly size: number;
  has(id: string): boolean;
  get(id: string): Operation | undefined;
  /** Adds an operation not yet present; false when it was already there. */
  add(op: Operation): boolean;
  /** Highest sequence number present for an origin (0 when none). */
  maxSeq(origin: string): number;
  /** Raises the base (never lowers it) and the watermarks with it. */
  applyBase(base: Vector): void;
  base(): Vector;
  vector(): Vector;
  /** Removes the oldest operations beyond the limit; answers what was removed. */
  trim(limit?: number): Operation[];
  /** Non-local operations the holder of `vector` lacks, oldest first, at most `limit` newest. */
  missingFor(vector: Vector, limit?: number): Operation[];
  /** All operations in (ts, id) order. */
  ops(): Operation[];
}

/** Whether a signature checks out; "unknown" when the signer's key is not known yet. */
export type Verdict = 'valid' | 'invalid' | 'unknown';

/** Finds the public Ed25519 key of a user's device (null when not published). */
export type KeyLookup = (user: string, device: string) => Promise<Uint8Array | null>;

/** Operation format and signatures (chat/operation.ts). */
export interface OperationRules {
  acceptable(op: unknown, channel: string): op is Operation;
  sign(op: Operation, signer: Signer): Promise<string>;
  verify(op: Operation, keys: KeyLookup): Promise<Verdict>;
  /** Readies whatever checks signatures, ahead of a burst of operations. */
  prepare?(): void;
}

/** What derivation needs to know about the channel and its members (chat/derive.ts). */
export interface DeriveContext {
  me: string;
  channel: string;
  /** The user's permission bits in this channel; null when unknown (permissive). */
  permissions(user: string): number | null;
  slowmodeSeconds: number;
  /** Auto-moderation and purges: whether this message is hidden given the author's earlier ones. */
  hidden(op: Operation, earlier: readonly Operation[]): boolean;
}

export interface DerivedChannel {
  /** Messages outside threads with pin notices, in display order. */
  entries: ChannelEntry[];
  /** Pinned messages, newest pin first. */
  pins: DerivedMessage[];
  /** Thread root id -> replies in display order. */
  threads: Record<string, DerivedMessage[]>;
  /** message id -> derived message (thread replies included). */
  byId: Record<string, DerivedMessage>;
}

export type Derive = (ops: readonly Operation[], ctx: DeriveContext) => DerivedChannel;

/** Delivery marks of the user's own operations per channel. */
export interface DeliveryMarks {
  delivered: Record<string, number>;
  mailQueued: Record<string, number>;
  /** channel -> own sequence numbers whose mailbox attempt failed. */
  failed: Record<string, Set<number>>;
}

export type DeliveryOf = (op: Operation, ownOrigin: string, marks: DeliveryMarks) => DeliveryState;

/** The store-and-forward mailbox (chat/mailbox/). */
export interface MailboxPort {
  /** Queue own signed operations; they are flushed 2.5 s after the first was queued. */
  enqueue(channel: string, ops: readonly Operation[]): void;
  /** Fetch now (coalesced with a running fetch). */
  fetch(): Promise<void>;
  /** After READY: publish the box key once, ask for history once per device, fetch. */
  start(): Promise<void>;
  dispose(): void;
}

/** What the mailbox hands back to the engine. */
export interface MailboxSink {
  /** Operations opened from the mailbox (`history` for answers to a history request). */
  ingest(channel: string, ops: Operation[], from: string, history: boolean): Promise<void>;
  /** A box for a channel this device does not know: answer false to leave it unacknowledged. */
  knowsChannel(channel: string): boolean;
}

export interface FileProgress {
  /** 0..1; capped below 1 until the file is stored. */
  fraction: number;
  status?: string;
}

/** Attachments: the local file store, relay blobs and peer transfer (chat/files/). */
export interface FilesPort {
  /** Stores a picked file and answers its attachment (with thumbnail); refuses over 500 MB. */
  add(file: File, own: boolean, options?: { voice?: boolean }): Promise<Attachment>;
  /** Uploads qualifying media as encrypted relay blobs; resolves with the relay references set. */
  prepareForSend(attachments: Attachment[], onProgress?: (p: FileProgress) => void): Promise<Attachment[]>;
  /** The file's bytes: local copy, relay blob, or a peer that holds it (`holders`, e.g. the author, first). */
  fetch(
    attachment: Attachment,
    onProgress?: (p: FileProgress) => void,
    holders?: readonly string[],
  ): Promise<FileRecord>;
  /** A peer's "file_req"/"file_res" message. */
  handleMessage(peer: string, message: { t: string; [k: string]: unknown }): void;
  /** An incoming "f:<rid>" data channel. */
  handleChannel(peer: string, channel: RTCDataChannel): void;
  dispose(): void;
}
