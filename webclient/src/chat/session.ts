// The text chat's life with the sign-in session. At sign-in (once a gateway sender exists) the
// user's chat is assembled: database, device identity, log store, message mesh, engine, mailbox and
// files. It joins one mesh room per server and per direct conversation and follows those lists;
// after every READY it marks the gateway usable, rejoins, resyncs and starts or refetches the
// mailbox; network changes reach the mesh. Signing out or another user takes it all down.
import type { ChatGatewaySink } from '../gateway/dispatch';
import type { Mesh } from '../mesh/types';

/** What one signed-in user's chat consists of, as the session drives it. */
export interface ChatParts {
  mesh: Pick<Mesh, 'joinRoom' | 'leaveRoom' | 'resync' | 'networkChanged' | 'handleDispatch'>;
  mailbox: {
    /** Publishes the box key (once the signing key is registered), asks for history once, fetches. */
    start(): Promise<void>;
    fetch(): Promise<void>;
    /** Own operations that reached neither a peer nor the mailbox are queued again. */
    requeueAfterReady(): void;
  };
  /** An operation an integration posted through the service. */
  integrationMessage(op: Record<string, unknown>): void;
  /** Leaves every room and closes everything, the database last. */
  dispose(): void;
}

export interface AssembleContext {
  user: string;
  /** The gateway is online and READY was handled since it connected. */
  serverOk(): boolean;
  /** Gateway sender; throws when the gateway is offline. */
  send(t: string, d: unknown): void;
}

export interface ChatSessionDeps<P extends ChatParts = ChatParts> {
  /** The signed-in user, or null. */
  user(): string | null;
  subscribeUser(fn: () => void): () => void;
  /** Room ids: every server and every direct conversation. */
  rooms(): string[];
  subscribeRooms(fn: () => void): () => void;
  gateway: {
    send(t: string, d: unknown): boolean;
    connected(): boolean;
    listeners: Set<(t: string, d: unknown) => void>;
    setChatSink(sink: ChatGatewaySink | null): void;
  };
  /** Resolves when the relay list is fresh enough for new links, or after at most `ms`. */
  iceReady(ms: number): Promise<void>;
  assemble(ctx: AssembleContext): Promise<P>;
  /** The session's parts came or went: the screens switch to them (null: signed out). */
  install(parts: P | null): void;
  /** Calls `fn` on every network change (online, connection change, the host's notice). */
  watchNetwork(fn: () => void): () => void;
  log?: (text: string) => void;
}

export const ICE_WAIT_MS = 2500;

export interface ChatSession<P extends ChatParts = ChatParts> {
  /** The running parts, when signed in and assembled. */
  parts(): P | null;
  /** Resolves once the current user's chat is assembled (or failed to). */
  settled(): Promise<void>;
  dispose(): void;
}

export function sameRooms(a: ReadonlySet<string>, b: readonly string[]): boolean {
  return a.size === b.length && b.every((r) => a.has(r));
}

export function createChatSession<P extends ChatParts>(deps: ChatSessionDeps<P>): ChatSession<P> {
  const log = deps.log ?? ((t: string) => console.warn(t));
  let user: string | null = null;
  let parts: P | null = null;
  let building: Promise<void> = Promise.resolve();
  let generation = 0;
  let ready = false;
  let mailboxStarted = false;
  const joined = new Set<string>();

  const serverOk = () => ready && deps.gateway.connected();

  function syncRooms(): void {
    if (!parts) return;
    const want = [...new Set(deps.rooms())];
    if (sameRooms(joined, want)) return;
    for (const room of [...joined])
      if (!want.includes(room)) {
        joined.delete(room);
        parts.mesh.leaveRoom(room);
      }
    for (const room of want)
      if (!joined.has(room)) {
        joined.add(room);
        parts.mesh.joinRoom(room);
      }
  }

  // After READY: within at most 2.5 s (once the relay list is fresh) the mesh may use the gateway,
  // rejoins its rooms and redials; the mailbox starts once per session and fetches after that.
  async function onReady(gen: number): Promise<void> {
    await deps.iceReady(ICE_WAIT_MS).catch(() => undefined);
    const p = parts;
    if (gen !== generation || !p) return;
    ready = true;
    syncRooms();
    p.mesh.resync();
    if (!mailboxStarted) {
      mailboxStarted = true;
      void p.mailbox.start();
    } else {
      p.mailbox.requeueAfterReady();
      void p.mailbox.fetch().catch((e: unknown) => log(`mailbox: fetch: ${String(e)}`));
    }
  }

  const sink: ChatGatewaySink = {
    mailNew: () => void parts?.mailbox.fetch().catch((e: unknown) => log(`mailbox: fetch: ${String(e)}`)),
    integrationMessage: (op) => parts?.integrationMessage(op),
    meshEvent: (t, d) => {
      if (parts && typeof d.channel_id === 'string' && joined.has(d.channel_id))
        parts.mesh.handleDispatch(t, d);
    },
  };

  const onDispatch = (t: string) => {
    if (t === 'READY') void onReady(generation);
  };

  function stop(): void {
    generation++;
    ready = false;
    mailboxStarted = false;
    const p = parts;
    parts = null;
    joined.clear();
    if (p) {
      deps.install(null);
      try {
        p.dispose();
      } catch (e) {
        log(`chat: dispose: ${String(e)}`);
      }
    }
  }

  function start(id: string): void {
    const gen = ++generation;
    const ctx: AssembleContext = {
      user: id,
      serverOk,
      send: (t, d) => {
        if (!deps.gateway.send(t, d)) throw new Error('Gateway offline');
      },
    };
    building = deps.assemble(ctx).then(
      (p) => {
        if (gen !== generation) {
          p.dispose();
          return;
        }
        parts = p;
        deps.install(p);
        syncRooms();
        // READY may have come while the parts were being put together.
        if (deps.gateway.connected()) void onReady(gen);
      },
      (e: unknown) => log(`chat: start failed: ${e instanceof Error ? e.message : String(e)}`),
    );
  }

  function followUser(): void {
    const next = deps.user();
    if (next === user) return;
    stop();
    user = next;
    if (next) start(next);
  }

  deps.gateway.setChatSink(sink);
  deps.gateway.listeners.add(onDispatch);
  const unsubUser = deps.subscribeUser(followUser);
  const unsubRooms = deps.subscribeRooms(syncRooms);
  const unwatch = deps.watchNetwork(() => parts?.mesh.networkChanged());
  followUser();

  return {
    parts: () => parts,
    settled: () => building,
    dispose() {
      unsubUser();
      unsubRooms();
      unwatch();
      deps.gateway.listeners.delete(onDispatch);
      deps.gateway.setChatSink(null);
      stop();
      user = null;
    },
  };
}

/** Online, a change of the network connection, and the desktop host's notice all count. */
export function browserNetworkWatch(listenHost?: (event: string, fn: () => void) => () => void) {
  return (fn: () => void): (() => void) => {
    const conn = (navigator as Navigator & { connection?: EventTarget }).connection;
    window.addEventListener('online', fn);
    conn?.addEventListener?.('change', fn);
    const unhost = listenHost?.('ct-network-changed', fn);
    return () => {
      window.removeEventListener('online', fn);
      conn?.removeEventListener?.('change', fn);
      unhost?.();
    };
  };
}
