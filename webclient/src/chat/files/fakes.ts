// Test doubles for attachments: data channels with a send buffer, a mesh of such channels between
// named peers, the service's blob calls, the network signal and an image decoder.
import { FakeClock } from '../../core/fakeClock';
import { memoryDatabase, type P2pDatabase } from '../../mesh/database';
import type { OpenImage } from './attach';
import { createFiles, type FileState } from './files';
import type { TransferMesh } from './peerTransfer';
import type { BlobTransport, NetworkSignal } from './relayBlob';

type Payload = string | ArrayBuffer;

const sizeOf = (data: Payload) => (typeof data === 'string' ? data.length : data.byteLength);

/** One end of a data channel. Sent messages wait in `queue` (counted in bufferedAmount) until pumped. */
export class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  binaryType: BinaryType = 'blob';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onbufferedamountlow: (() => void) | null = null;
  other: FakeChannel | null = null;
  readonly queue: Payload[] = [];
  /** Deliver at once on send; off to let the buffer fill. */
  autoPump = true;
  bytesSent = 0;
  /** Every message sent: byte counts for binary ones, the text for texts. */
  readonly sent: (number | string)[] = [];

  constructor(readonly label: string) {}

  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (this.readyState !== 'open') throw new Error('InvalidStateError: channel not open');
    const copy: Payload =
      typeof data === 'string'
        ? data
        : data instanceof ArrayBuffer
          ? data.slice(0)
          : new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice().buffer;
    this.queue.push(copy);
    this.bufferedAmount += sizeOf(copy);
    if (typeof copy !== 'string') this.bytesSent += copy.byteLength;
    this.sent.push(typeof copy === 'string' ? copy : copy.byteLength);
    if (this.autoPump) this.pump();
  }

  /** Hands queued messages to the other end, at most `budget` bytes' worth. */
  pump(budget = Infinity): void {
    while (this.queue.length && budget > 0 && this.readyState === 'open') {
      const data = this.queue.shift()!;
      budget -= sizeOf(data);
      const before = this.bufferedAmount;
      this.bufferedAmount -= sizeOf(data);
      this.other?.onmessage?.({ data });
      if (before > this.bufferedAmountLowThreshold && this.bufferedAmount <= this.bufferedAmountLowThreshold)
        this.onbufferedamountlow?.();
    }
  }

  open(): void {
    if (this.readyState !== 'connecting') return;
    this.readyState = 'open';
    this.onopen?.();
  }

  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    queueMicrotask(() => this.onclose?.());
    this.other?.close();
  }

  asRtc(): RTCDataChannel {
    return this as unknown as RTCDataChannel;
  }
}

export function channelPair(label: string): [FakeChannel, FakeChannel] {
  const a = new FakeChannel(label);
  const b = new FakeChannel(label);
  a.other = b;
  b.other = a;
  return [a, b];
}

export interface FakeNode {
  handleMessage(peer: string, message: { t: string; [k: string]: unknown }): void;
  handleChannel(peer: string, channel: RTCDataChannel): void;
}

export interface Sent {
  from: string;
  to: string;
  msg: { t: string; [k: string]: unknown };
}

/** Peers with direct links between them; messages and channels arrive on a later microtask. */
export class FakeNet {
  readonly nodes = new Map<string, FakeNode>();
  readonly direct = new Map<string, string[]>();
  readonly sent: Sent[] = [];
  /** Channels opened by a peer, in order (its own ends). */
  readonly opened: FakeChannel[] = [];
  /** When false, opened file channels stay "connecting". */
  channelsOpen = true;
  /** When false, the opener's sends wait in its buffer until the test pumps them. */
  autoPump = true;

  add(id: string, node: FakeNode, direct: string[] = []): void {
    this.nodes.set(id, node);
    this.direct.set(id, direct);
  }

  meshFor(me: string): TransferMesh {
    return {
      sendTo: (peer, msg) => {
        const node = this.nodes.get(peer);
        if (!node) return false;
        const copy = JSON.parse(JSON.stringify(msg)) as Sent['msg'];
        this.sent.push({ from: me, to: peer, msg: copy });
        queueMicrotask(() => node.handleMessage(me, copy));
        return true;
      },
      openFileChannel: (peer, label) => {
        const node = this.nodes.get(peer);
        if (!node) return null;
        const [mine, theirs] = channelPair(label);
        mine.autoPump = this.autoPump;
        this.opened.push(mine);
        if (this.channelsOpen)
          queueMicrotask(() => {
            theirs.readyState = 'open';
            node.handleChannel(me, theirs.asRtc());
            mine.open();
          });
        return mine.asRtc();
      },
      directPeers: () => this.direct.get(me) ?? [],
    };
  }

  requests(to?: string): Sent[] {
    return this.sent.filter((s) => s.msg.t === 'file_req' && (to === undefined || s.to === to));
  }

  answers(to?: string): Sent[] {
    return this.sent.filter((s) => s.msg.t === 'file_res' && (to === undefined || s.to === to));
  }
}

export class FakeNetwork implements NetworkSignal {
  isOnline = true;
  readonly listeners = new Set<() => void>();
  online = () => this.isOnline;
  onWake(listener: () => void) {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  wake(): void {
    for (const l of [...this.listeners]) l();
  }
}

/** Blob calls answered by the test: each upload waits in `uploads` until resolved or rejected. */
export class FakeBlobs implements BlobTransport {
  readonly stored = new Map<string, Uint8Array>();
  readonly uploads: {
    body: Uint8Array;
    progress: (loaded: number, total: number) => void;
    resolve: (id: string) => void;
    reject: (err: unknown) => void;
  }[] = [];
  running = 0;
  maxRunning = 0;
  #next = 0;

  upload(
    body: Uint8Array<ArrayBuffer>,
    progress: (loaded: number, total: number) => void,
    signal: AbortSignal,
  ) {
    this.running++;
    this.maxRunning = Math.max(this.maxRunning, this.running);
    return new Promise<string>((resolve, reject) => {
      const finish = () => {
        this.running--;
        signal.removeEventListener('abort', onAbort);
      };
      const entry = {
        body,
        progress,
        resolve: (id: string) => {
          finish();
          this.stored.set(id, body.slice());
          resolve(id);
        },
        reject: (err: unknown) => {
          finish();
          reject(err);
        },
      };
      const onAbort = () => {
        this.uploads.splice(this.uploads.indexOf(entry), 1);
        entry.reject(new DOMException('aborted', 'AbortError'));
      };
      signal.addEventListener('abort', onAbort, { once: true });
      this.uploads.push(entry);
    });
  }

  /** Accepts the oldest waiting upload under a fresh id. */
  accept(index = 0): string {
    const id = (++this.#next).toString(16).padStart(32, '0');
    const [up] = this.uploads.splice(index, 1);
    if (!up) throw new Error('no upload waiting');
    up.progress(up.body.byteLength, up.body.byteLength);
    up.resolve(id);
    return id;
  }

  fail(err: unknown, index = 0): void {
    const [up] = this.uploads.splice(index, 1);
    if (!up) throw new Error('no upload waiting');
    up.reject(err);
  }

  async download(id: string, onProgress?: (loaded: number, total: number) => void): Promise<ArrayBuffer> {
    const data = this.stored.get(id);
    if (!data) throw new Error('HTTP 404');
    onProgress?.(Math.floor(data.byteLength / 2), data.byteLength);
    onProgress?.(data.byteLength, data.byteLength);
    return data.slice().buffer;
  }
}

/**
 * An image decoder whose JPEG for a given size and quality has the length `lengthFor` answers; records
 * what was asked.
 */
export function fakeImages(
  lengthFor: (maxSide: number, quality: number) => number,
  width = 1600,
  height = 900,
) {
  const renders: [number, number][] = [];
  const open: OpenImage = async () => ({
    width,
    height,
    render: async (maxSide, quality) => {
      renders.push([maxSide, quality]);
      const prefix = 'data:image/jpeg;base64,';
      return prefix + 'A'.repeat(Math.max(0, lengthFor(maxSide, quality) - prefix.length));
    },
    close: () => undefined,
  });
  return { open, renders };
}

export interface TestFilesOptions {
  clock?: FakeClock;
  db?: P2pDatabase;
  blobs?: FakeBlobs;
  network?: FakeNetwork;
  mesh?: TransferMesh | null;
  openImage?: OpenImage;
  states?: Map<string, FileState | null>;
}

/** createFiles with fakes for everything not given; `states` collects what the screens would show. */
export function testFiles(options: TestFilesOptions = {}) {
  const clock = options.clock ?? new FakeClock();
  const db = options.db ?? memoryDatabase();
  const blobs = options.blobs ?? new FakeBlobs();
  const network = options.network ?? new FakeNetwork();
  const states = options.states ?? new Map<string, FileState | null>();
  const files = createFiles({
    db,
    blobs,
    mesh: () => options.mesh ?? null,
    clock,
    now: () => clock.now,
    network,
    openImage: options.openImage ?? (async () => null),
    progress: (hash, state) => states.set(hash, state),
  });
  return { files, clock, db, blobs, network, states };
}
