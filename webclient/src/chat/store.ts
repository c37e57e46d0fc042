// What the screens show of the replicated text chat: each open channel's derived view, unread counts,
// file transfers, how peers are reached, and the engine's counters. The engine writes, views read.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Reachability } from '../mesh/types';
import type { FileProgress } from './ports';
import type { ChannelEntry, DeliveryState, DerivedMessage } from './types';

export interface ChannelView {
  entries: ChannelEntry[];
  pins: DerivedMessage[];
  /** Thread root id -> replies in display order. */
  threads: Record<string, DerivedMessage[]>;
  /** Message id -> delivery of the user's own messages. */
  delivery: Record<string, DeliveryState>;
  syncing: boolean;
}

export interface Unread {
  count: number;
  mentions: number;
}

export type FileState = FileProgress & { error?: string };

export interface MailCounters {
  sent: number;
  selfSent: number;
  received: number;
  applied: number;
  histSent: number;
  bad: number;
  hist: number;
}

export interface Counters {
  verified: number;
  flagged: number;
  droppedBad: number;
  droppedAccess: number;
  mail: MailCounters;
}

/** A top-level counter, or a mailbox counter as "mail.<name>". */
export type CounterName = Exclude<keyof Counters, 'mail'> | `mail.${keyof MailCounters}`;

export interface UploadState {
  status: string;
  fraction: number;
}

export interface ChatStoreState {
  channels: Record<string, ChannelView>;
  unread: Record<string, Unread>;
  files: Record<string, FileState>;
  peers: Record<string, Reachability>;
  counters: Counters;
  /** Keyed by nonce or message id. */
  uploads: Record<string, UploadState>;
  setChannel(ch: string, view: ChannelView): void;
  addUnread(ch: string, count: number, mentions: number): void;
  markRead(ch: string): void;
  setFile(hash: string, p: FileState | null): void;
  setPeer(user: string, kind: Reachability | null): void;
  bumpCounter(name: CounterName, by?: number): void;
  setUpload(key: string, v: UploadState | null): void;
  reset(): void;
}

export type ChatStore = StoreApi<ChatStoreState>;

export const emptyChannelView = (): ChannelView => ({
  entries: [],
  pins: [],
  threads: {},
  delivery: {},
  syncing: false,
});

const zeroCounters = (): Counters => ({
  verified: 0,
  flagged: 0,
  droppedBad: 0,
  droppedAccess: 0,
  mail: { sent: 0, selfSent: 0, received: 0, applied: 0, histSent: 0, bad: 0, hist: 0 },
});

const empty = () => ({
  channels: {} as Record<string, ChannelView>,
  unread: {} as Record<string, Unread>,
  files: {} as Record<string, FileState>,
  peers: {} as Record<string, Reachability>,
  counters: zeroCounters(),
  uploads: {} as Record<string, UploadState>,
});

/** A copy of the record without `key`, or with it set to `value`. */
function put<T>(rec: Record<string, T>, key: string, value: T | null): Record<string, T> {
  const next = { ...rec };
  if (value === null) delete next[key];
  else next[key] = value;
  return next;
}

export function createChatStore(): ChatStore {
  return createStore<ChatStoreState>()((set) => ({
    ...empty(),
    setChannel: (ch, view) => set((s) => ({ channels: { ...s.channels, [ch]: view } })),
    addUnread: (ch, count, mentions) =>
      set((s) => {
        if (count <= 0 && mentions <= 0) return {};
        const cur = s.unread[ch] ?? { count: 0, mentions: 0 };
        return {
          unread: {
            ...s.unread,
            [ch]: { count: cur.count + Math.max(0, count), mentions: cur.mentions + Math.max(0, mentions) },
          },
        };
      }),
    markRead: (ch) => set((s) => (s.unread[ch] ? { unread: put(s.unread, ch, null) } : {})),
    setFile: (hash, p) => set((s) => ({ files: put(s.files, hash, p) })),
    setPeer: (user, kind) => set((s) => ({ peers: put(s.peers, user, kind) })),
    bumpCounter: (name, by = 1) =>
      set((s) => {
        if (name.startsWith('mail.')) {
          const key = name.slice(5) as keyof MailCounters;
          return {
            counters: { ...s.counters, mail: { ...s.counters.mail, [key]: s.counters.mail[key] + by } },
          };
        }
        const key = name as Exclude<keyof Counters, 'mail'>;
        return { counters: { ...s.counters, [key]: s.counters[key] + by } };
      }),
    setUpload: (key, v) => set((s) => ({ uploads: put(s.uploads, key, v) })),
    reset: () => set(empty()),
  }));
}
