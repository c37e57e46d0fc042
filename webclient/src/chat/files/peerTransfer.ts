// File transfer between members over dedicated data channels: the requester asks one peer at a time
// with "file_req", a holder answers "file_res" and streams the bytes over "f:<rid>", and the
// requester keeps the file only when its size and hash match what the message promised.
import { concatBytes, randomBase36, sha256Hex } from '../../core/bytes';
import type { Clock } from '../../core/viewModel';
import type { Mesh } from '../../mesh/types';
import type { FileProgress } from '../ports';
import type { Attachment, FileRecord } from '../types';
import { receivedRecord, type FileStore } from './fileStore';

export const FETCH_FAILED = 'Не удалось загрузить файл — попробуйте ещё раз.';
export const NO_DIRECT_PEERS =
  'Нет участников в сети с прямым соединением — файл загрузится, когда кто-то из них подключится.';
export const NOBODY_HAS_IT = 'Файл сейчас недоступен: ни у кого из участников в сети его нет.';

export const ANSWER_TIMEOUT_MS = 6000;
export const TRANSFER_BASE_MS = 30_000;
/** Plus one millisecond per this many bytes of the file. */
export const TRANSFER_BYTES_PER_MS = 100;
export const CHUNK_BYTES = 16 * 1024;
export const READ_BYTES = 1024 * 1024;
export const HIGH_WATER_BYTES = 1024 * 1024;
export const LOW_WATER_BYTES = 256 * 1024;
export const DRAIN_WAIT_MS = 5000;
export const OPEN_TIMEOUT_MS = 15_000;
/** The holder keeps a finished channel this long for the requester to close it. */
export const LINGER_MS = 30_000;
export const MAX_UPLOADS = 3;
export const MAX_RID_CHARS = 16;
export const PROGRESS_EVERY_MS = 150;
export const PROGRESS_CAP = 0.99;

export type TransferMesh = Pick<Mesh, 'sendTo' | 'openFileChannel' | 'directPeers'>;

export interface PeerTransferDeps {
  mesh: () => TransferMesh | null;
  store: FileStore;
  clock: Clock;
  now: () => number;
  randomId?: () => string;
  log?: (text: string) => void;
}

export interface PeerTransfer {
  /** Asks peers with a direct channel, known holders first; rejects with a user-facing text. */
  fetch(
    att: Attachment,
    holders: readonly string[],
    onProgress: (p: FileProgress) => void,
  ): Promise<FileRecord>;
  handleMessage(peer: string, message: { t: string; [k: string]: unknown }): void;
  handleChannel(peer: string, channel: RTCDataChannel): void;
  readonly uploads: number;
  dispose(): void;
}

type Outcome = FileRecord | 'refused' | 'failed';

interface Ask {
  peer: string;
  answer(ok: boolean): void;
  /** False when this request already has its channel. */
  channel(ch: RTCDataChannel): boolean;
  abort(): void;
}

const HASH_RE = /^[0-9a-fA-F]{64}$/;

function bytesOf(data: unknown): Uint8Array<ArrayBuffer> | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data) && data.buffer instanceof ArrayBuffer)
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

export function createPeerTransfer(deps: PeerTransferDeps): PeerTransfer {
  const randomId = deps.randomId ?? (() => randomBase36(10));
  const asks = new Map<string, Ask>();
  const serving = new Set<RTCDataChannel>();
  /** hash -> peers that sent it here: asked first next time. */
  const known = new Map<string, Set<string>>();
  let uploads = 0;
  let disposed = false;

  const after = (ms: number, fn: () => void) => {
    const handle = deps.clock.setTimeout(fn, ms);
    return () => deps.clock.clearTimeout(handle);
  };

  function askPeer(
    mesh: TransferMesh,
    peer: string,
    att: Attachment,
    onProgress: (p: FileProgress) => void,
  ): Promise<Outcome> {
    return new Promise<Outcome>((resolve) => {
      const rid = randomId();
      const size = att.size_bytes;
      let answered = false;
      let settled = false;
      let open: RTCDataChannel | null = null;
      let stopAnswerWait = () => {};
      let stopTotal = () => {};

      const settle = (outcome: Outcome) => {
        if (settled) return;
        settled = true;
        asks.delete(rid);
        stopAnswerWait();
        stopTotal();
        if (open) {
          open.onmessage = null;
          open.onclose = null;
          if (open.readyState !== 'closed') open.close();
        }
        resolve(outcome);
      };
      const accepted = () => {
        answered = true;
        stopAnswerWait();
      };

      async function complete(chunks: Uint8Array[], received: number): Promise<void> {
        if (received !== size) {
          deps.log?.(`files: ${peer} sent ${received} of ${size} bytes`);
          return settle('failed');
        }
        const bytes = concatBytes(...chunks);
        if ((await sha256Hex(bytes)) !== att.hash) {
          deps.log?.(`files: ${peer} sent bytes that do not match ${att.hash.slice(0, 12)}`);
          return settle('failed');
        }
        if (settled) return;
        const record = receivedRecord(att, bytes, deps.now());
        await deps.store.put(record);
        settle(record);
      }

      const ask: Ask = {
        peer,
        answer(ok) {
          if (!ok) return settle('refused');
          accepted();
        },
        channel(ch) {
          if (open || settled) return false;
          accepted();
          open = ch;
          ch.binaryType = 'arraybuffer';
          const chunks: Uint8Array[] = [];
          let received = 0;
          let finishing = false;
          let reportedAt = -Infinity;
          ch.onmessage = (ev: MessageEvent) => {
            if (finishing) return;
            if (typeof ev.data === 'string') {
              if (ev.data !== 'end') return;
              finishing = true;
              void complete(chunks, received).catch((err) => {
                deps.log?.(`files: storing a fetched file failed: ${String(err)}`);
                settle('failed');
              });
              return;
            }
            const bytes = bytesOf(ev.data);
            if (!bytes) return;
            received += bytes.byteLength;
            if (received > size + CHUNK_BYTES) {
              deps.log?.(`files: ${peer} sent more than ${size} bytes, aborting`);
              return settle('failed');
            }
            chunks.push(bytes.slice());
            const now = deps.now();
            if (now - reportedAt >= PROGRESS_EVERY_MS) {
              reportedAt = now;
              onProgress({ fraction: Math.min(PROGRESS_CAP, size > 0 ? received / size : 0) });
            }
          };
          ch.onclose = () => {
            if (!finishing) settle('failed');
          };
          return true;
        },
        abort: () => settle('failed'),
      };
      asks.set(rid, ask);
      stopAnswerWait = after(ANSWER_TIMEOUT_MS, () => {
        if (!answered) settle('refused');
      });
      stopTotal = after(TRANSFER_BASE_MS + size / TRANSFER_BYTES_PER_MS, () =>
        settle(answered ? 'failed' : 'refused'),
      );
      if (!mesh.sendTo(peer, { t: 'file_req', hash: att.hash, rid })) settle('refused');
    });
  }

  async function fetch(
    att: Attachment,
    holders: readonly string[],
    onProgress: (p: FileProgress) => void,
  ): Promise<FileRecord> {
    const mesh = deps.mesh();
    const direct = mesh?.directPeers() ?? [];
    if (!mesh || direct.length === 0) throw new Error(NO_DIRECT_PEERS);
    const first = [...holders, ...(known.get(att.hash) ?? [])].filter((p) => direct.includes(p));
    const order = [...new Set([...first, ...direct])];
    let someoneFailed = false;
    for (const peer of order) {
      if (disposed) break;
      const outcome = await askPeer(mesh, peer, att, onProgress);
      if (typeof outcome === 'object') {
        known.set(att.hash, new Set([peer, ...(known.get(att.hash) ?? [])]));
        return outcome;
      }
      if (outcome === 'failed') someoneFailed = true;
    }
    throw new Error(someoneFailed || disposed ? FETCH_FAILED : NOBODY_HAS_IT);
  }

  function waitOpen(ch: RTCDataChannel): Promise<void> {
    if (ch.readyState === 'open') return Promise.resolve();
    return new Promise((resolve, reject) => {
      const stop = after(OPEN_TIMEOUT_MS, () => fail(new Error('file channel did not open')));
      const fail = (err: Error) => {
        stop();
        ch.onopen = null;
        ch.onclose = null;
        reject(err);
      };
      ch.onopen = () => {
        stop();
        ch.onopen = null;
        ch.onclose = null;
        resolve();
      };
      ch.onclose = () => fail(new Error('file channel closed before opening'));
    });
  }

  /** Resolves once the buffer drained below the low mark, or after a while regardless. */
  function drained(ch: RTCDataChannel): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        stop();
        ch.onbufferedamountlow = null;
        resolve();
      };
      const stop = after(DRAIN_WAIT_MS, done);
      ch.onbufferedamountlow = done;
    });
  }

  function linger(ch: RTCDataChannel): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        stop();
        ch.onclose = null;
        if (ch.readyState !== 'closed') ch.close();
        resolve();
      };
      const stop = after(LINGER_MS, done);
      ch.onclose = done;
    });
  }

  async function send(mesh: TransferMesh, peer: string, rid: string, blob: Blob): Promise<void> {
    const ch = mesh.openFileChannel(peer, `f:${rid}`);
    if (!ch) throw new Error('no file channel');
    serving.add(ch);
    try {
      ch.binaryType = 'arraybuffer';
      ch.bufferedAmountLowThreshold = LOW_WATER_BYTES;
      await waitOpen(ch);
      for (let offset = 0; offset < blob.size; offset += READ_BYTES) {
        const piece = new Uint8Array(await blob.slice(offset, offset + READ_BYTES).arrayBuffer());
        for (let at = 0; at < piece.byteLength; at += CHUNK_BYTES) {
          if (ch.bufferedAmount > HIGH_WATER_BYTES) await drained(ch);
          if (disposed || ch.readyState !== 'open') throw new Error('file channel closed');
          ch.send(piece.subarray(at, at + CHUNK_BYTES));
        }
      }
      ch.send('end');
      await linger(ch);
    } finally {
      serving.delete(ch);
      if (ch.readyState !== 'closed' && ch.readyState !== 'closing') ch.close();
    }
  }

  async function serve(peer: string, hash: unknown, rid: unknown): Promise<void> {
    const mesh = deps.mesh();
    if (!mesh || typeof rid !== 'string' || rid.length === 0 || rid.length > MAX_RID_CHARS) return;
    const refuse = () => void mesh.sendTo(peer, { t: 'file_res', rid, ok: false });
    if (typeof hash !== 'string' || !HASH_RE.test(hash) || uploads >= MAX_UPLOADS) return refuse();
    uploads++;
    try {
      const record = await deps.store.get(hash.toLowerCase());
      if (!record || disposed) return refuse();
      if (!mesh.sendTo(peer, { t: 'file_res', rid, ok: true })) return;
      await send(mesh, peer, rid, record.blob);
    } catch (err) {
      deps.log?.(`files: sending ${String(hash).slice(0, 12)} to ${peer} failed: ${String(err)}`);
    } finally {
      uploads--;
    }
  }

  function handleMessage(peer: string, message: { t: string; [k: string]: unknown }): void {
    if (disposed) return;
    if (message.t === 'file_req') {
      void serve(peer, message.hash, message.rid);
    } else if (message.t === 'file_res' && typeof message.rid === 'string') {
      const ask = asks.get(message.rid);
      if (ask && ask.peer === peer) ask.answer(message.ok === true);
    }
  }

  function handleChannel(peer: string, channel: RTCDataChannel): void {
    const ask = channel.label.startsWith('f:') ? asks.get(channel.label.slice(2)) : undefined;
    if (disposed || !ask || ask.peer !== peer || !ask.channel(channel)) channel.close();
  }

  function dispose(): void {
    disposed = true;
    for (const ask of [...asks.values()]) ask.abort();
    for (const ch of serving) ch.close();
    serving.clear();
  }

  return {
    fetch,
    handleMessage,
    handleChannel,
    get uploads() {
      return uploads;
    },
    dispose,
  };
}
