// What the chat screens call. The replication engine implements it; before sign-in the screens get an
// inert stand-in.
import type { Attachment, ForwardRef } from './types';

export interface SendOptions {
  /** The id of the message replied to. */
  reply?: string;
  attachments?: Attachment[];
  /** The thread root this message belongs to. */
  thread?: string;
  /** Starts a thread named so on the message given in `thread`. */
  threadName?: string;
  title?: string;
  tags?: string[];
  poll?: { q: string; opts: string[]; multi?: boolean };
  forward?: ForwardRef;
}

export interface ChatService {
  /** Derives the channel, keeps its view current in the store and marks it read. */
  open(channel: string): void;
  send(channel: string, text: string, options?: SendOptions): Promise<void>;
  edit(channel: string, messageId: string, text: string): Promise<void>;
  remove(channel: string, messageId: string): Promise<void>;
  /** Toggles the user's reaction. */
  react(channel: string, messageId: string, emoji: string): Promise<void>;
  vote(channel: string, messageId: string, options: number[]): Promise<void>;
  pin(channel: string, messageId: string, pinned: boolean): Promise<void>;
  /** Sends again what the mailbox failed to take. */
  retry(channel: string): Promise<void>;
  /** The user is typing; the service limits how often it tells the others. */
  typing(channel: string): void;
  /** Stores a picked file; refuses over 500 MB with "Файл «<name>» больше <size>". */
  attach(file: File): Promise<Attachment>;
  /** The file's bytes; progress appears in the store's `files[hash]`. */
  fetchFile(attachment: Attachment): Promise<Blob>;
}

const notSignedIn = () => Promise.reject(new Error('Чат недоступен: вход не выполнен'));

/** What the screens use before sign-in: reads nothing, and every action is refused. */
export const offlineChatService: ChatService = {
  open: () => {},
  send: notSignedIn,
  edit: notSignedIn,
  remove: notSignedIn,
  react: notSignedIn,
  vote: notSignedIn,
  pin: notSignedIn,
  retry: notSignedIn,
  typing: () => {},
  attach: notSignedIn,
  fetchFile: notSignedIn,
};
