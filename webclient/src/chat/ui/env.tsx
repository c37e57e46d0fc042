// What every row of a message list needs to know about its channel, handed down once.
import { createContext, useContext } from 'react';
import type { ChatService } from '../service';
import type { ChatStore } from '../store';
import type { DeliveryState, DerivedMessage } from '../types';

export interface MessageEnv {
  channel: string;
  me: string;
  /** A user's display name (the message's own name for integrations). */
  nameOf(userId: string, given?: string | null): string;
  service: ChatService;
  store: ChatStore;
  /** May delete others' messages. */
  canModerate: boolean;
  canPin: boolean;
  byId(id: string): DerivedMessage | undefined;
  delivery: Record<string, DeliveryState>;
  onReply(m: DerivedMessage): void;
  onStartThread(m: DerivedMessage): void;
  onOpenThread(rootId: string): void;
  /** Shows why an action failed. */
  fail(text: string): void;
  images: ImageUrls;
}

const Env = createContext<MessageEnv | null>(null);
export const MessageEnvProvider = Env.Provider;

export function useMessageEnv(): MessageEnv {
  const env = useContext(Env);
  if (!env) throw new Error('MessageEnvProvider is missing');
  return env;
}

/** Runs a service call and shows its failure instead of losing it. */
export function attempt(env: Pick<MessageEnv, 'fail'>, call: () => Promise<unknown>): void {
  void call().catch((e: unknown) => env.fail(e instanceof Error ? e.message : String(e)));
}

/**
 * Object URLs of full images, fetched once per file for as long as the list lives: windowed rows come
 * and go while scrolling and must not fetch again each time.
 */
export class ImageUrls {
  readonly #urls = new Map<string, Promise<string>>();

  get(hash: string, fetch: () => Promise<Blob>): Promise<string> {
    let p = this.#urls.get(hash);
    if (!p) {
      p = fetch().then((b) => URL.createObjectURL(b));
      // A failed fetch is tried again by the next row that shows the file.
      p.catch(() => this.#urls.delete(hash));
      this.#urls.set(hash, p);
    }
    return p;
  }

  dispose(): void {
    for (const p of this.#urls.values())
      void p.then(
        (u) => URL.revokeObjectURL(u),
        () => undefined,
      );
    this.#urls.clear();
  }
}
