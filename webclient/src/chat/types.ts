// The replicated message model: operations as they travel and are stored, and the attachment and
// file records they point to.

export type OpKind = 'msg' | 'edit' | 'del' | 'react' | 'vote' | 'pin';

export interface RelayRef {
  /** Blob id at the service: 32 hexadecimal digits. */
  id: string;
  /** base64url of the 32-byte AES-GCM key followed by the 12-byte IV. */
  k: string;
}

export interface Attachment {
  id: string;
  hash: string;
  filename: string;
  content_type: string;
  size_bytes: number;
  /** "p2p:<hash>" */
  url: string;
  width?: number;
  height?: number;
  /** JPEG data URL. */
  thumb?: string;
  relay?: RelayRef;
  voice?: boolean;
}

export interface Poll {
  q: string;
  opts: string[];
  multi?: boolean;
}

export interface ForwardRef {
  a: string;
  n: string;
  src?: string;
  ts: number;
}

/** One entry of a channel log. Unknown fields are kept (and signed) as they came. */
export interface Operation {
  id: string;
  o: string;
  s: number;
  ch: string;
  a: string;
  ts: number;
  k: OpKind | string;
  m: string;
  text?: string;
  reply?: string | null;
  att?: Attachment[];
  th?: string;
  tn?: string;
  title?: string;
  tags?: string[];
  poll?: Poll;
  fwd?: ForwardRef;
  nm?: string;
  av?: string;
  emoji?: string;
  add?: boolean;
  opt?: number[];
  bot?: boolean;
  local?: boolean;
  sig?: string;
  u?: boolean;
  [extra: string]: unknown;
}

/** A stored file, addressed by the SHA-256 of its content. */
export interface FileRecord {
  hash: string;
  blob: Blob;
  name: string;
  mime: string;
  size: number;
  /** When it was stored (ms). */
  at: number;
  /** Sent by this user (kept when the store trims to its budget). */
  own: boolean;
}

export type FileMeta = Omit<FileRecord, 'blob'>;

export interface ReactionCount {
  emoji: string;
  count: number;
  /** The signed-in user is among those who reacted. */
  me: boolean;
}

export interface PollResult {
  q: string;
  opts: string[];
  multi: boolean;
  counts: number[];
  voters: number;
  /** The signed-in user's chosen option indexes (empty when they did not vote). */
  mine: number[];
}

/** Delivery of the user's own operations, as shown beside a message. */
export type DeliveryState = 'delivered' | 'pending' | 'mailQueued' | 'sendFailed';

/** A message as the channel shows it, derived from the log. */
export interface DerivedMessage {
  id: string;
  channel_id: string;
  author_id: string;
  content: string;
  /** ISO time. */
  created_at: string;
  edited_at: string | null;
  reactions: ReactionCount[];
  attachments: Attachment[];
  reply_to_id: string | null;
  nonce: string | null;
  is_webhook: boolean;
  thread_id: string | null;
  thread_name: string | null;
  title: string | null;
  tags: string[];
  poll: PollResult | null;
  forwarded: ForwardRef | null;
  author_name: string | null;
  author_avatar: string | null;
  origin: string;
  seq: number;
  unverified: boolean;
  /** On thread roots: replies in the thread and the time of the newest one (ms). */
  thread_count?: number;
  thread_last_at?: number;
  pinned?: boolean;
  local?: boolean;
}

/** A line in the message list: a message, or the notice that someone pinned one. */
export type ChannelEntry =
  | { kind: 'message'; message: DerivedMessage }
  | { kind: 'pin-notice'; id: string; by: string; message_id: string; at: number };
