// The screens' service and the chat store as the engine sees them. Replaced by chat/service.ts and
// chat/store.ts once those land; kept to the same names and shapes.
import type { StoreApi } from 'zustand/vanilla';
import type { Reachability } from '../mesh/types';
import type { FileProgress } from './ports';
import type { Attachment, ChannelEntry, DeliveryState, DerivedMessage, ForwardRef } from './types';

export interface SendOptions {
  reply?: string;
  attachments?: Attachment[];
  thread?: string;
  threadName?: string;
  title?: string;
  tags?: string[];
  poll?: { q: string; opts: string[]; multi?: boolean };
  forward?: ForwardRef;
}

export interface ChatService {
  open(channel: string): void;
  send(channel: string, text: string, options?: SendOptions): Promise<void>;
  edit(channel: string, messageId: string, text: string): Promise<void>;
  remove(channel: string, messageId: string): Promise<void>;
  react(channel: string, messageId: string, emoji: string): Promise<void>;
  vote(channel: string, messageId: string, options: number[]): Promise<void>;
  pin(channel: string, messageId: string, pinned: boolean): Promise<void>;
  retry(channel: string): Promise<void>;
  typing(channel: string): void;
  attach(file: File): Promise<Attachment>;
  fetchFile(attachment: Attachment): Promise<Blob>;
}

export interface ChannelView {
  entries: ChannelEntry[];
  pins: DerivedMessage[];
  threads: Record<string, DerivedMessage[]>;
  delivery: Record<string, DeliveryState>;
  syncing: boolean;
}

export type CounterName =
  | 'verified'
  | 'flagged'
  | 'droppedBad'
  | 'droppedAccess'
  | `mail.${'sent' | 'selfSent' | 'received' | 'applied' | 'histSent' | 'bad' | 'hist'}`;

/** What the engine writes into the chat store. */
export interface ChatStoreWrites {
  setChannel(ch: string, view: ChannelView): void;
  addUnread(ch: string, count: number, mentions: number): void;
  markRead(ch: string): void;
  setFile(hash: string, p: (FileProgress & { error?: string }) | null): void;
  setPeer(user: string, kind: Reachability | null): void;
  bumpCounter(name: CounterName, by?: number): void;
  setUpload(key: string, v: { status: string; fraction: number } | null): void;
}

export type ChatStoreLike = StoreApi<ChatStoreWrites>;
