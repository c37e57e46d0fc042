// Small media travel as blobs kept by the service, encrypted on the device with a key that only the
// message carries: the service stores ciphertext it cannot read, members fetch it while the sender
// is offline.
import { ApiError, apiErrorMessage } from '../../api/errors';
import type { ApiClient } from '../../api/client';
import { fromBase64Url, randomBytes, sha256Hex, toBase64Url } from '../../core/bytes';
import type { Clock } from '../../core/viewModel';
import type { Attachment, FileRecord, RelayRef } from '../types';
import { extensionOf, typeIsGeneric } from './attach';
import { receivedRecord, type FileStore } from './fileStore';

/** The service's blob limit; the AES-GCM tag must fit under it too. */
export const RELAY_MAX_BYTES = 25 * 1024 * 1024 - 64;
export const BLOBS_PATH = '/api/v1/p2p/blobs';

const MEDIA_EXTENSIONS = new Set([
  ...['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif', 'heic', 'svg'],
  ...['mp3', 'wav', 'ogg', 'oga', 'opus', 'm4a', 'aac', 'flac', 'weba'],
  ...['mp4', 'webm', 'mov', 'mkv', 'avi', 'm4v', 'ogv'],
]);

const isMediaType = (mime: string) => /^(image|audio|video)\//i.test(mime);

/** Whether an attachment goes to the service as an encrypted blob when it is posted. */
export function qualifiesForRelay(
  att: Pick<Attachment, 'content_type' | 'filename' | 'size_bytes' | 'voice'>,
) {
  if (!(att.size_bytes >= 0 && att.size_bytes <= RELAY_MAX_BYTES)) return false;
  if (att.voice) return true;
  const mime = att.content_type ?? '';
  if (!typeIsGeneric(mime)) return isMediaType(mime);
  return MEDIA_EXTENSIONS.has(extensionOf(att.filename ?? ''));
}

const KEY_BYTES = 32;
const IV_BYTES = 12;
const BLOB_ID_RE = /^[0-9a-fA-F]{32}$/;

export function isRelayRef(value: unknown): value is RelayRef {
  if (!value || typeof value !== 'object') return false;
  const { id, k } = value as Record<string, unknown>;
  return typeof id === 'string' && BLOB_ID_RE.test(id) && typeof k === 'string' && keyBytes(k) !== null;
}

function keyBytes(k: string): Uint8Array<ArrayBuffer> | null {
  const raw = fromBase64Url(k);
  return raw && raw.length === KEY_BYTES + IV_BYTES ? raw : null;
}

async function aesKey(raw: Uint8Array<ArrayBuffer>, use: KeyUsage): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', raw, 'AES-GCM', false, [use]);
}

/** Encrypts with a fresh key and IV; `k` is what the message carries to open it. */
export async function encryptBlob(
  plain: BufferSource,
): Promise<{ data: Uint8Array<ArrayBuffer>; k: string }> {
  const key = randomBytes(KEY_BYTES);
  const iv = randomBytes(IV_BYTES);
  const cipher = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, await aesKey(key, 'encrypt'), plain);
  const k = new Uint8Array(KEY_BYTES + IV_BYTES);
  k.set(key);
  k.set(iv, KEY_BYTES);
  return { data: new Uint8Array(cipher), k: toBase64Url(k) };
}

/** Throws when the key text is malformed or the ciphertext was altered. */
export async function decryptBlob(data: BufferSource, k: string): Promise<Uint8Array<ArrayBuffer>> {
  const raw = keyBytes(k);
  if (!raw) throw new Error('bad blob key');
  const key = await aesKey(raw.slice(0, KEY_BYTES), 'decrypt');
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: raw.slice(KEY_BYTES) }, key, data);
  return new Uint8Array(plain);
}

/** The service's blob calls. */
export interface BlobTransport {
  /** Answers the blob id; rejects with an ApiError for a refusal and an Error for transport trouble. */
  upload(
    body: Uint8Array<ArrayBuffer>,
    onProgress: (loaded: number, total: number) => void,
    signal: AbortSignal,
  ): Promise<string>;
  /** `total` is 0 while the size is unknown. */
  download(id: string, onProgress?: (loaded: number, total: number) => void): Promise<ArrayBuffer>;
}

export interface XhrTransportDeps {
  client: ApiClient;
  token: () => string | null;
  apiBase: () => string;
  clientVersion: string;
  createXhr?: () => XMLHttpRequest;
}

function parseText(text: string): unknown {
  if (!text) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

interface XhrCall {
  method: 'GET' | 'POST';
  path: string;
  body: Uint8Array<ArrayBuffer> | null;
  onProgress: (loaded: number, total: number) => void;
  signal: AbortSignal | null;
}

interface XhrAnswer {
  status: number;
  /** The body as text for JSON answers and refusals, as bytes for a successful download. */
  text: string;
  bytes: ArrayBuffer | null;
  token: string | null;
}

/**
 * Blob traffic goes through XMLHttpRequest because fetch reports no upload progress and no download
 * progress a caller can rely on; credentials, client version and the one refresh after a 401 follow
 * the API client.
 */
export function xhrBlobTransport(deps: XhrTransportDeps): BlobTransport {
  const createXhr = deps.createXhr ?? (() => new XMLHttpRequest());

  function once(call: XhrCall): Promise<XhrAnswer> {
    return new Promise((resolve, reject) => {
      const { signal } = call;
      if (signal?.aborted) return reject(new DOMException('aborted', 'AbortError'));
      const xhr = createXhr();
      const token = deps.token();
      xhr.open(call.method, deps.apiBase() + call.path);
      if (call.method === 'GET') xhr.responseType = 'arraybuffer';
      if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
      xhr.setRequestHeader('X-Client-Version', deps.clientVersion);
      if (call.body) xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      const onAbort = () => xhr.abort();
      signal?.addEventListener('abort', onAbort, { once: true });
      const done = () => signal?.removeEventListener('abort', onAbort);
      const progress = (ev: ProgressEvent) =>
        call.onProgress(ev.loaded, ev.lengthComputable ? ev.total : (call.body?.byteLength ?? 0));
      if (call.body) xhr.upload.onprogress = progress;
      else xhr.onprogress = progress;
      xhr.onload = () => {
        done();
        if (call.method !== 'GET')
          return resolve({ status: xhr.status, text: xhr.responseText, bytes: null, token });
        const raw = xhr.response as ArrayBuffer | null;
        const ok = xhr.status >= 200 && xhr.status < 300;
        resolve({
          status: xhr.status,
          text: ok || !raw ? '' : new TextDecoder().decode(raw),
          bytes: ok ? (raw ?? new ArrayBuffer(0)) : null,
          token,
        });
      };
      xhr.onerror = () => {
        done();
        reject(new Error('network'));
      };
      xhr.ontimeout = () => {
        done();
        reject(new Error('timeout'));
      };
      xhr.onabort = () => {
        done();
        reject(new DOMException('aborted', 'AbortError'));
      };
      xhr.send(call.body);
    });
  }

  async function call(c: XhrCall): Promise<XhrAnswer> {
    let res = await once(c);
    if (res.status === 401 && res.token && (await deps.client.refreshSession(res.token))) res = await once(c);
    if (res.status < 200 || res.status >= 300) {
      const parsed = parseText(res.text);
      throw new ApiError(res.status, parsed, apiErrorMessage(res.status, parsed));
    }
    return res;
  }

  return {
    async upload(body, onProgress, signal) {
      const res = await call({ method: 'POST', path: BLOBS_PATH, body, onProgress, signal });
      const parsed = parseText(res.text);
      const id = parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>).id : undefined;
      if (typeof id !== 'string' || !id) throw new Error('no id');
      return id;
    },
    async download(id, onProgress) {
      const path = `${BLOBS_PATH}/${encodeURIComponent(id)}`;
      const res = await call({
        method: 'GET',
        path,
        body: null,
        onProgress: onProgress ?? (() => {}),
        signal: null,
      });
      return res.bytes ?? new ArrayBuffer(0);
    },
  };
}

/** Whether the device is online, and a way to hear that it came back or the page was shown again. */
export interface NetworkSignal {
  online(): boolean;
  onWake(listener: () => void): () => void;
}

export function browserNetwork(): NetworkSignal {
  return {
    online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
    onWake(listener) {
      const onVisible = () => {
        if (document.visibilityState === 'visible') listener();
      };
      window.addEventListener('online', listener);
      document.addEventListener('visibilitychange', onVisible);
      return () => {
        window.removeEventListener('online', listener);
        document.removeEventListener('visibilitychange', onVisible);
      };
    },
  };
}

export const RETRY_FIRST_MS = 1000;
export const RETRY_FACTOR = 1.7;
export const RETRY_MAX_MS = 15_000;
export const OFFLINE_STATUS = 'Нет сети — отправим, когда появится';
export const RETRYING_STATUS = 'Повторяем отправку…';

/** Answers the service gives for a blob it will never take; retrying cannot help. */
const FINAL_STATUSES: Record<number, string> = {
  403: 'нет прав на отправку файлов',
  413: 'файл слишком большой',
  415: 'такой тип файла не принимается',
};

export class RelayRefusedError extends Error {
  constructor(
    readonly status: number,
    filename: string,
  ) {
    super(`Сервер не принял файл «${filename}»: ${FINAL_STATUSES[status] ?? `HTTP ${status}`}`);
    this.name = 'RelayRefusedError';
  }
}

export const nextRetryDelay = (ms: number) => Math.min(RETRY_MAX_MS, Math.round(ms * RETRY_FACTOR));

const abortError = () => new DOMException('aborted', 'AbortError');

export interface UploadDeps {
  transport: BlobTransport;
  clock: Clock;
  network: NetworkSignal;
  signal: AbortSignal;
  onProgress: (loaded: number, total: number) => void;
  onStatus: (status: string | undefined) => void;
  log?: (text: string) => void;
}

/** Waits for the delay, the network coming back, the page being shown, or the abort. */
function pause(ms: number, deps: UploadDeps): Promise<void> {
  return new Promise((resolve, reject) => {
    const finish = () => {
      deps.clock.clearTimeout(timer);
      stopWake();
      deps.signal.removeEventListener('abort', onAbort);
    };
    const onAbort = () => {
      finish();
      reject(abortError());
    };
    const timer = deps.clock.setTimeout(() => {
      finish();
      resolve();
    }, ms);
    const stopWake = deps.network.onWake(() => {
      finish();
      resolve();
    });
    deps.signal.addEventListener('abort', onAbort, { once: true });
  });
}

/** Encrypts and uploads one file, retrying until it is stored, refused for good, or aborted. */
export async function uploadRelayBlob(
  bytes: Uint8Array<ArrayBuffer>,
  filename: string,
  deps: UploadDeps,
): Promise<RelayRef> {
  const { data, k } = await encryptBlob(bytes);
  let delay = RETRY_FIRST_MS;
  for (;;) {
    if (deps.signal.aborted) throw abortError();
    try {
      const id = await deps.transport.upload(data, deps.onProgress, deps.signal);
      if (!BLOB_ID_RE.test(id)) throw new Error(`bad blob id ${JSON.stringify(id.slice(0, 40))}`);
      deps.onStatus(undefined);
      return { id: id.toLowerCase(), k };
    } catch (err) {
      if (deps.signal.aborted) throw abortError();
      if (err instanceof ApiError && err.status in FINAL_STATUSES)
        throw new RelayRefusedError(err.status, filename);
      deps.log?.(`files: blob upload failed (${err instanceof Error ? err.message : String(err)}), retry`);
      deps.onStatus(deps.network.online() ? RETRYING_STATUS : OFFLINE_STATUS);
      await pause(delay, deps);
      delay = nextRetryDelay(delay);
    }
  }
}

/** Downloads, opens and checks a relay blob, then keeps it in the store. */
export async function fetchRelayBlob(
  att: Attachment,
  transport: BlobTransport,
  store: FileStore,
  now: () => number,
  onFraction: (fraction: number) => void = () => {},
): Promise<FileRecord> {
  if (!isRelayRef(att.relay)) throw new Error('bad relay reference');
  const data = await transport.download(att.relay.id.toLowerCase(), (loaded, total) => {
    // Without a length the plain size is a close estimate: the sealing adds a few bytes only.
    const of = total > 0 ? total : att.size_bytes;
    if (of > 0) onFraction(Math.min(1, loaded / of));
  });
  const bytes = await decryptBlob(data, att.relay.k);
  if (bytes.byteLength !== att.size_bytes) throw new Error('relay blob has the wrong size');
  if ((await sha256Hex(bytes)) !== att.hash) throw new Error('relay blob does not match its hash');
  const record = receivedRecord(att, bytes, now());
  await store.put(record);
  return record;
}
