import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../api/errors';
import type { ApiClient } from '../../api/client';
import { fromBase64Url, sha256Hex } from '../../core/bytes';
import { FakeClock } from '../../core/fakeClock';
import { memoryDatabase } from '../../mesh/database';
import type { Attachment } from '../types';
import { FakeBlobs, FakeNetwork } from './fakes';
import { createFileStore } from './fileStore';
import {
  decryptBlob,
  encryptBlob,
  fetchRelayBlob,
  OFFLINE_STATUS,
  qualifiesForRelay,
  RELAY_MAX_BYTES,
  RelayRefusedError,
  RETRYING_STATUS,
  uploadRelayBlob,
  xhrBlobTransport,
} from './relayBlob';
import { until } from '../../core/until';

describe('which attachments travel as relay blobs', () => {
  const MB = 1024 * 1024;
  it.each([
    ['image/png', 'a.png', 1000, false, true],
    ['audio/ogg', 'a', 1000, false, true],
    ['video/mp4', 'a', RELAY_MAX_BYTES, false, true],
    ['video/mp4', 'a', RELAY_MAX_BYTES + 1, false, false],
    ['application/pdf', 'scan.png', 1000, false, false], // a specific type wins over the name
    ['', 'clip.MP4', 1000, false, true],
    ['application/octet-stream', 'song.flac', 1000, false, true],
    ['application/octet-stream', 'setup.exe', 1000, false, false],
    ['', 'noext', 1000, false, false],
    ['application/octet-stream', 'rec', 2 * MB, true, true], // voice recordings always
    ['audio/webm', 'rec.webm', 30 * MB, true, false],
  ])('%s "%s" of %d bytes (voice %s): %s', (content_type, filename, size_bytes, voice, yes) =>
    expect(qualifiesForRelay({ content_type, filename, size_bytes, voice })).toBe(yes),
  );
});

describe('blob encryption', () => {
  const plain = new TextEncoder().encode('a picture of a cat, honestly');

  it('round-trips and carries a 32-byte key with a 12-byte IV', async () => {
    const { data, k } = await encryptBlob(plain);
    expect(fromBase64Url(k)).toHaveLength(44);
    expect(data.byteLength).toBe(plain.byteLength + 16);
    expect(await decryptBlob(data, k)).toEqual(plain);
    const again = await encryptBlob(plain);
    expect(again.k).not.toBe(k);
  });

  it('refuses an altered blob, another key and a malformed key', async () => {
    const { data, k } = await encryptBlob(plain);
    const flipped = data.slice();
    flipped[5]! ^= 1;
    await expect(decryptBlob(flipped, k)).rejects.toThrow();
    await expect(decryptBlob(data, (await encryptBlob(plain)).k)).rejects.toThrow();
    await expect(decryptBlob(data, k.slice(0, 40))).rejects.toThrow('bad blob key');
  });
});

describe('fetching a relay blob', () => {
  async function setup(bytes: Uint8Array<ArrayBuffer>, tamper?: (data: Uint8Array) => void) {
    const blobs = new FakeBlobs();
    const { data, k } = await encryptBlob(bytes);
    tamper?.(data);
    blobs.stored.set('ab'.repeat(16), data);
    const db = memoryDatabase();
    const store = createFileStore({ db, clock: new FakeClock(), now: () => 7 });
    const att: Attachment = {
      id: await sha256Hex(bytes),
      hash: await sha256Hex(bytes),
      filename: 'cat.png',
      content_type: 'image/png',
      size_bytes: bytes.byteLength,
      url: 'p2p:x',
      relay: { id: 'AB'.repeat(16), k },
    };
    return { blobs, store, att, db };
  }
  const bytes = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8]);

  it('opens, checks and stores the file as received', async () => {
    const { blobs, store, att } = await setup(bytes);
    const record = await fetchRelayBlob(att, blobs, store, () => 7);
    expect(new Uint8Array(await record.blob.arrayBuffer())).toEqual(bytes);
    expect(await store.get(att.hash)).toMatchObject({ own: false, name: 'cat.png', size: 8, at: 7 });
  });

  it.each([
    ['a corrupted blob', (a: Attachment) => a, (d: Uint8Array) => void (d[0]! ^= 0x80), /./],
    ['a hash that does not match', (a: Attachment) => ({ ...a, hash: 'f'.repeat(64) }), undefined, /hash/],
    ['a size that does not match', (a: Attachment) => ({ ...a, size_bytes: 9 }), undefined, /size/],
    [
      'a malformed reference',
      (a: Attachment) => ({ ...a, relay: { id: 'x', k: a.relay!.k } }),
      undefined,
      /ref/,
    ],
  ])('refuses %s and stores nothing', async (_name, change, tamper, error) => {
    const { blobs, store, att, db } = await setup(bytes, tamper);
    await expect(fetchRelayBlob(change(att), blobs, store, () => 7)).rejects.toThrow(error);
    expect(await db.fileIndex()).toEqual([]);
  });
});

describe('uploading with retries', () => {
  function start(network = new FakeNetwork()) {
    const clock = new FakeClock();
    const blobs = new FakeBlobs();
    const abort = new AbortController();
    const statuses: (string | undefined)[] = [];
    const done = uploadRelayBlob(new Uint8Array([9, 9, 9]), 'cat.png', {
      transport: blobs,
      clock,
      network,
      signal: abort.signal,
      onProgress: () => undefined,
      onStatus: (s) => statuses.push(s),
    });
    done.catch(() => undefined);
    const attempt = () => until(() => expect(blobs.uploads).toHaveLength(1));
    return { clock, blobs, abort, statuses, done, attempt, network };
  }

  it('waits 1 s, then 1.7 times longer each time up to 15 s, until the upload succeeds', async () => {
    const { clock, blobs, statuses, done, attempt } = start();
    for (const delay of [1000, 1700, 2890, 4913, 8352, 14198, 15000, 15000]) {
      await attempt();
      blobs.fail(new Error('network'));
      await until(() => expect(clock.pending).toBe(1));
      clock.advance(delay - 1);
      expect(blobs.uploads).toHaveLength(0);
      clock.advance(1);
    }
    await attempt();
    const id = blobs.accept();
    const ref = await done;
    expect(ref.id).toBe(id);
    expect(await decryptBlob(blobs.stored.get(id)!.slice(), ref.k)).toEqual(new Uint8Array([9, 9, 9]));
    expect(statuses.at(-2)).toBe(RETRYING_STATUS);
    expect(statuses.at(-1)).toBeUndefined();
  });

  it('says it waits for the network while offline and retries at once when it comes back', async () => {
    const network = new FakeNetwork();
    network.isOnline = false;
    const { clock, blobs, statuses, attempt } = start(network);
    await attempt();
    blobs.fail(new TypeError('Failed to fetch'));
    await until(() => expect(clock.pending).toBe(1));
    expect(statuses).toEqual([OFFLINE_STATUS]);
    network.wake();
    await attempt();
    expect(clock.pending).toBe(0);
  });

  it.each([403, 413, 415])('gives up on %d with a clear error', async (status) => {
    const { blobs, done, attempt, clock } = start();
    await attempt();
    blobs.fail(new ApiError(status, { detail: 'no' }, 'no'));
    await expect(done).rejects.toBeInstanceOf(RelayRefusedError);
    await expect(done).rejects.toThrow(/^Сервер не принял файл «cat\.png»: .+/);
    expect(clock.pending).toBe(0);
  });

  it('retries other refusals (a 500, a 429)', async () => {
    const { blobs, attempt, clock } = start();
    await attempt();
    blobs.fail(new ApiError(500, null, 'HTTP 500'));
    await until(() => expect(clock.pending).toBe(1));
    clock.advance(1000);
    await attempt();
    blobs.fail(new ApiError(429, null, 'HTTP 429'));
    await until(() => expect(clock.pending).toBe(1));
  });

  it('stops when the user signs out, during an upload or while waiting', async () => {
    const during = start();
    await during.attempt();
    during.abort.abort();
    await expect(during.done).rejects.toThrow('aborted');

    const waiting = start();
    await waiting.attempt();
    waiting.blobs.fail(new Error('network'));
    await until(() => expect(waiting.clock.pending).toBe(1));
    waiting.abort.abort();
    await expect(waiting.done).rejects.toThrow('aborted');
    expect(waiting.clock.pending).toBe(0);
    waiting.clock.advance(60_000);
    expect(waiting.blobs.uploads).toHaveLength(0);
  });
});

/** Answers each request with the next scripted status and body. */
class ScriptedXhr {
  static script: { status: number; body: string }[] = [];
  static made: ScriptedXhr[] = [];
  headers: Record<string, string> = {};
  method = '';
  url = '';
  status = 0;
  responseText = '';
  responseType = '';
  response: ArrayBuffer | null = null;
  onprogress: ((ev: { loaded: number; total: number; lengthComputable: boolean }) => void) | null = null;
  upload: {
    onprogress: ((ev: { loaded: number; total: number; lengthComputable: boolean }) => void) | null;
  } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  ontimeout: (() => void) | null = null;
  onabort: (() => void) | null = null;
  constructor() {
    ScriptedXhr.made.push(this);
  }
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
  }
  setRequestHeader(name: string, value: string) {
    this.headers[name] = value;
  }
  send(body: Uint8Array | null) {
    const next = ScriptedXhr.script.shift();
    queueMicrotask(() => {
      if (!next) return this.onerror?.();
      this.status = next.status;
      if (body) {
        this.upload.onprogress?.({ loaded: body.byteLength, total: body.byteLength, lengthComputable: true });
        this.responseText = next.body;
      } else {
        const bytes = new TextEncoder().encode(next.body);
        const half = Math.floor(bytes.byteLength / 2);
        this.onprogress?.({ loaded: half, total: bytes.byteLength, lengthComputable: true });
        this.onprogress?.({ loaded: bytes.byteLength, total: bytes.byteLength, lengthComputable: true });
        if (this.responseType !== 'arraybuffer') throw new Error('downloads must ask for bytes');
        this.response = bytes.buffer;
      }
      this.onload?.();
    });
  }
  abort() {
    this.onabort?.();
  }
}

describe('the blob requests', () => {
  function transport(refreshed: boolean) {
    ScriptedXhr.made = [];
    let token = 'old-token';
    const refreshSession = vi.fn(async (failed: string | null) => {
      expect(failed).toBe('old-token');
      if (refreshed) token = 'new-token';
      return refreshed;
    });
    const client = { refreshSession } as unknown as ApiClient;
    const t = xhrBlobTransport({
      client,
      token: () => token,
      apiBase: () => 'https://api.test',
      clientVersion: '1.0.19',
      createXhr: () => new ScriptedXhr() as unknown as XMLHttpRequest,
    });
    return { t, refreshSession };
  }
  const body = new Uint8Array(10);

  it('sends the credentials and client version, refreshes once after a 401 and reports progress', async () => {
    ScriptedXhr.script = [
      { status: 401, body: '{"detail":"expired"}' },
      { status: 200, body: `{"id":"${'c'.repeat(32)}"}` },
    ];
    const { t, refreshSession } = transport(true);
    const progress: number[] = [];
    const id = await t.upload(body, (loaded) => progress.push(loaded), new AbortController().signal);
    expect(id).toBe('c'.repeat(32));
    expect(refreshSession).toHaveBeenCalledTimes(1);
    expect(ScriptedXhr.made.map((x) => x.headers.Authorization)).toEqual([
      'Bearer old-token',
      'Bearer new-token',
    ]);
    expect(ScriptedXhr.made[1]).toMatchObject({
      method: 'POST',
      url: 'https://api.test/api/v1/p2p/blobs',
      headers: { 'X-Client-Version': '1.0.19', 'Content-Type': 'application/octet-stream' },
    });
    expect(progress).toEqual([10, 10]);
  });

  it('downloads bytes with progress, refreshing once after a 401, and reports a refusal', async () => {
    ScriptedXhr.script = [
      { status: 401, body: '' },
      { status: 200, body: 'sealed-bytes' },
    ];
    const { t } = transport(true);
    const seen: Array<[number, number]> = [];
    const bytes = await t.download('ab/cd', (loaded, total) => seen.push([loaded, total]));
    expect(new TextDecoder().decode(bytes)).toBe('sealed-bytes');
    expect(seen.slice(-2)).toEqual([
      [6, 12],
      [12, 12],
    ]);
    expect(ScriptedXhr.made[1]).toMatchObject({
      method: 'GET',
      url: 'https://api.test/api/v1/p2p/blobs/ab%2Fcd',
      headers: { Authorization: 'Bearer new-token' },
    });
    ScriptedXhr.script = [{ status: 404, body: '{"detail":"no such blob"}' }];
    const err: unknown = await t.download('gone').catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect((err as ApiError).message).toBe('no such blob');
  });

  it.each([
    ['a refusal with its detail', [{ status: 413, body: '{"detail":"too big"}' }], true, 'too big', 413],
    ['a second 401', [401, 401].map((status) => ({ status, body: '' })), true, 'HTTP 401', 401],
    ['a 401 the refresh cannot cure', [{ status: 401, body: '' }], false, 'HTTP 401', 401],
    ['an answer without id', [{ status: 200, body: '{}' }], true, 'no id', undefined],
    ['a transport failure', [], true, 'network', undefined],
  ])('turns %s into an error', async (_name, script, refreshed, message, status) => {
    ScriptedXhr.script = [...script];
    const { t } = transport(refreshed);
    const err: unknown = await t.upload(body, () => undefined, new AbortController().signal).catch((e) => e);
    expect((err as Error).message).toBe(message);
    expect(err instanceof ApiError ? err.status : undefined).toBe(status);
  });
});
