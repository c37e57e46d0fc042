// The store-and-forward mailbox of one signed-in device: its box key, the sender, the fetcher and
// the history exchange between the user's own devices, wired from injected services.
import type { ApiClient } from '../../api/client';
import type { Signer } from '../../core/ed25519';
import type { KeyValueStore } from '../../core/storage';
import type { Clock } from '../../core/viewModel';
import type { P2pDatabase } from '../../mesh/database';
import type { ChannelLogPort, DeliveryMarks, KeyLookup, MailboxPort, MailboxSink } from '../ports';
import type { RoomOf } from './audience';
import { BoxDirectory, loadBoxKey, publishBoxKey, type BoxDirectoryPort, type BoxKeyPair } from './boxKeys';
import { MailboxFetcher } from './fetcher';
import { MailboxHistory } from './history';
import { MailboxSender, type MailCounter } from './sender';

export interface MailboxDeps {
  api: ApiClient;
  db: P2pDatabase;
  storage: KeyValueStore;
  clock: Clock;
  now: () => number;
  me: string;
  device: string;
  signer: Signer;
  /** Resolves once the device's signing key is registered at the service. */
  signingKeyRegistered?: Promise<void>;
  keys: KeyLookup;
  roomOf: RoomOf;
  logs: (channel: string) => ChannelLogPort | undefined;
  channels: () => Iterable<string>;
  marks: DeliveryMarks;
  sink: MailboxSink;
  onMarks?: (channel: string) => void;
  onUnknownChannel?: (channel: string) => void;
  count?: (name: MailCounter, by: number) => void;
  log?: (text: string) => void;
  /** Another directory (tests, or one shared with other users of box keys). */
  directory?: BoxDirectoryPort;
}

export interface Mailbox extends MailboxPort {
  /** Queues again own operations that reached neither a peer nor the mailbox. */
  requeueAfterReady(): void;
  /** Sends what is queued now instead of after the delay (a retry the user asked for). */
  flush(): Promise<void>;
  /** Resolves when queued sends that already started have finished. */
  idle(): Promise<void>;
}

export function createMailbox(deps: MailboxDeps): Mailbox {
  const log = deps.log ?? ((text: string) => console.warn(text));
  const directory = deps.directory ?? new BoxDirectory({ api: deps.api, keys: deps.keys, now: deps.now });
  let key: Promise<BoxKeyPair> | null = null;
  const boxKey = () =>
    (key ??= loadBoxKey({ ...deps, user: deps.me }).catch((e: unknown) => {
      key = null;
      throw e;
    }));
  const shared = { ...deps, directory, log };
  const sender = new MailboxSender(shared);
  const history = new MailboxHistory(shared);
  const fetcher = new MailboxFetcher({
    ...shared,
    privateKey: async () => (await boxKey()).privateKey,
    onHistoryRequest: (req) => history.answer(req),
  });
  let published = false;
  let disposed = false;

  async function publish(): Promise<void> {
    if (published) return;
    await deps.signingKeyRegistered;
    const { pub } = await boxKey();
    await publishBoxKey({ api: deps.api, signer: deps.signer, user: deps.me, device: deps.device, pub });
    published = true;
  }

  return {
    enqueue: (channel, ops) => sender.enqueue(channel, ops),
    fetch: () => fetcher.fetch(),
    async start() {
      if (disposed) return;
      try {
        await publish();
        if (disposed) return;
        await history.askOnce();
      } catch (e) {
        log(`mailbox: start: ${String(e)}`);
      }
      if (disposed) return;
      sender.requeueAfterReady();
      await fetcher.start();
    },
    requeueAfterReady: () => sender.requeueAfterReady(),
    flush: () => sender.flush(),
    idle: () => sender.idle(),
    dispose() {
      disposed = true;
      sender.dispose();
      fetcher.dispose();
    },
  };
}
