// Attachments as the chat engine sees them: adding a picked file, uploading media as relay blobs
// before a post, and getting a file's bytes from wherever they are.
import type { Clock } from '../../core/viewModel';
import { sha256Hex } from '../../core/bytes';
import type { P2pDatabase } from '../../mesh/database';
import type { FileProgress, FilesPort } from '../ports';
import type { Attachment, FileRecord } from '../types';
import {
  attachmentFor,
  GENERIC_TYPE,
  hasPreview,
  limitThumbs,
  makePreview,
  MAX_ATTACHMENT_BYTES,
  tooLargeText,
  type OpenImage,
  type Preview,
} from './attach';
import { createFileStore, isFileHash, type FileStore } from './fileStore';
import { createPeerTransfer, FETCH_FAILED, type TransferMesh } from './peerTransfer';
import {
  fetchRelayBlob,
  isRelayRef,
  qualifiesForRelay,
  uploadRelayBlob,
  type BlobTransport,
  type NetworkSignal,
} from './relayBlob';

export const PARALLEL_UPLOADS = 2;

export type FileState = FileProgress & { error?: string };

export interface FilesDeps {
  db: P2pDatabase;
  /** The service's blob calls (xhrBlobTransport in the app). */
  blobs: BlobTransport;
  /** The message mesh once it exists. */
  mesh: () => TransferMesh | null;
  clock: Clock;
  now: () => number;
  network: NetworkSignal;
  openImage: OpenImage;
  /** The download state of a file for the screens (the chat store's setFile). */
  progress?: (hash: string, state: FileState | null) => void;
  log?: (text: string) => void;
  budgetBytes?: number;
}

export interface Files extends FilesPort {
  readonly store: FileStore;
}

/** At most `n` tasks at once, the rest in the order they came. */
function limiter(n: number) {
  let running = 0;
  const waiting: (() => void)[] = [];
  return async <T>(task: () => Promise<T>): Promise<T> => {
    if (running >= n) await new Promise<void>((r) => waiting.push(r));
    running++;
    try {
      return await task();
    } finally {
      running--;
      waiting.shift()?.();
    }
  };
}

const validForFetch = (att: Attachment) =>
  isFileHash(att.hash) &&
  Number.isSafeInteger(att.size_bytes) &&
  att.size_bytes >= 0 &&
  att.size_bytes <= MAX_ATTACHMENT_BYTES;

export function createFiles(deps: FilesDeps): Files {
  const log = deps.log ?? (() => undefined);
  const store = createFileStore({
    db: deps.db,
    clock: deps.clock,
    now: deps.now,
    budgetBytes: deps.budgetBytes,
    log,
  });
  const peers = createPeerTransfer({ mesh: deps.mesh, store, clock: deps.clock, now: deps.now, log });
  const uploadSlot = limiter(PARALLEL_UPLOADS);
  const signOut = new AbortController();
  const fetching = new Map<
    string,
    { done: Promise<FileRecord>; listeners: Set<(p: FileProgress) => void> }
  >();

  async function add(file: File, own: boolean, options: { voice?: boolean } = {}): Promise<Attachment> {
    if (file.size > MAX_ATTACHMENT_BYTES) throw new Error(tooLargeText(file.name));
    const bytes = new Uint8Array(await file.arrayBuffer());
    const hash = await sha256Hex(bytes);
    const mime = file.type || GENERIC_TYPE;
    await store.put({ hash, blob: file, name: file.name, mime, size: file.size, at: deps.now(), own });
    const preview: Preview = hasPreview(file.type, file.name) ? await makePreview(file, deps.openImage) : {};
    return attachmentFor(file, hash, preview, options.voice === true);
  }

  async function prepareForSend(
    attachments: Attachment[],
    onProgress?: (p: FileProgress) => void,
  ): Promise<Attachment[]> {
    const list = limitThumbs(attachments);
    const loaded = new Map<string, number>();
    const totals = new Map<string, number>();
    let status: string | undefined;
    const report = () => {
      let sum = 0;
      let total = 0;
      for (const [hash, t] of totals) {
        total += t;
        sum += Math.min(t, loaded.get(hash) ?? 0);
      }
      onProgress?.({ fraction: total > 0 ? Math.min(0.99, sum / total) : 0, status });
    };
    const uploads = new Map<string, Promise<Attachment['relay']>>();
    // One refused upload fails the post: the others stop instead of retrying for nothing.
    const failed = new AbortController();
    const signal = AbortSignal.any([signOut.signal, failed.signal]);
    const relayFor = (att: Attachment) => {
      let running = uploads.get(att.hash);
      if (!running) {
        running = uploadSlot(async () => {
          const record = await store.get(att.hash);
          if (!record) return undefined;
          totals.set(att.hash, record.size);
          const bytes = new Uint8Array(await record.blob.arrayBuffer());
          return uploadRelayBlob(bytes, att.filename, {
            transport: deps.blobs,
            clock: deps.clock,
            network: deps.network,
            signal,
            onProgress: (done, total) => {
              // The ciphertext is 16 bytes longer than the file: scale to the file's size.
              loaded.set(att.hash, total > 0 ? (done / total) * record.size : 0);
              report();
            },
            onStatus: (s) => {
              status = s;
              report();
            },
            log,
          });
        });
        uploads.set(att.hash, running);
      }
      return running;
    };
    const out = await Promise.all(
      list.map(async (att) => {
        if (att.relay || !qualifiesForRelay(att) || !isFileHash(att.hash)) return att;
        const relay = await relayFor(att);
        return relay ? { ...att, relay } : att;
      }),
    ).catch((err: unknown) => {
      failed.abort();
      throw err;
    });
    if (uploads.size > 0) onProgress?.({ fraction: 1 });
    return out;
  }

  function setState(hash: string, state: FileState) {
    if (!signOut.signal.aborted) deps.progress?.(hash, state);
  }

  async function fetchFresh(
    att: Attachment,
    notify: (p: FileProgress) => void,
    hints: readonly string[],
  ): Promise<FileRecord> {
    if (att.relay && isRelayRef(att.relay)) {
      try {
        notify({ fraction: 0 });
        return await fetchRelayBlob(att, deps.blobs, store, deps.now, (fraction) => notify({ fraction }));
      } catch (err) {
        log(`files: relay blob of ${att.hash.slice(0, 12)} unusable: ${String(err)}; asking peers`);
      }
    }
    return peers.fetch(att, hints, notify);
  }

  async function fetch(
    att: Attachment,
    onProgress?: (p: FileProgress) => void,
    hints: readonly string[] = [],
  ): Promise<FileRecord> {
    if (!validForFetch(att)) throw new Error(FETCH_FAILED);
    const local = await store.get(att.hash);
    if (local) return local;
    let entry = fetching.get(att.hash);
    if (!entry) {
      const listeners = new Set<(p: FileProgress) => void>();
      // The first caller hears the progress from the very start, the first report included.
      if (onProgress) listeners.add(onProgress);
      const notify = (p: FileProgress) => {
        setState(att.hash, p);
        for (const l of listeners) l(p);
      };
      const done = fetchFresh(att, notify, hints).then(
        (record) => {
          fetching.delete(att.hash);
          setState(att.hash, { fraction: 1 });
          return record;
        },
        (err: unknown) => {
          fetching.delete(att.hash);
          const text = err instanceof Error && err.message ? err.message : FETCH_FAILED;
          setState(att.hash, { fraction: 0, error: text });
          throw new Error(text);
        },
      );
      entry = { done, listeners };
      fetching.set(att.hash, entry);
    }
    const { listeners, done } = entry;
    if (onProgress) listeners.add(onProgress);
    try {
      return await done;
    } finally {
      if (onProgress) listeners.delete(onProgress);
    }
  }

  function handleMessage(peer: string, message: { t: string; [k: string]: unknown }): void {
    peers.handleMessage(peer, message);
  }

  function handleChannel(peer: string, channel: RTCDataChannel): void {
    peers.handleChannel(peer, channel);
  }

  function dispose(): void {
    signOut.abort();
    peers.dispose();
    store.dispose();
  }

  return { add, prepareForSend, fetch, handleMessage, handleChannel, dispose, store };
}
