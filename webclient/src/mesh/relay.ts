// End-to-end encrypted relay through the gateway, one session per peer: a signed ephemeral ECDH
// exchange gives an AES-GCM key; messages travel as encrypted parts that the peer reassembles.
// The service only sees who talks to whom and how much.
import { KEY_EXCHANGE_LABEL, RELAY_KEY_LABEL } from '../chat/labels';
import { fromBase64Url, fromUtf8, randomBase36, randomBytes, toBase64Url, utf8 } from '../core/bytes';
import { verifyEd25519, type Signer } from '../core/ed25519';
import type { MeshMessage } from './types';

export const KX_RETRY_MS = 8000;
export const MAX_RELAY_TEXT = 2_000_000;
export const PART_CHARS = 24_000;
export const MAX_PARTS = 84;
export const MAX_PENDING = 64;
export const PENDING_TTL_MS = 60_000;
export const REJECTED_KX = 'relay: rejected key exchange with an unverifiable signature';
export const GATEWAY_OFFLINE = 'gateway offline';
/** Transport types never accepted from the gateway path. */
const TRANSPORT_TYPES = new Set(['mesh', 'relay', 'relayed']);

export interface RelayDeps {
  me: string;
  now(): number;
  device(): string | null;
  signer(): Signer | null;
  keyFor(peer: string, device: string): Promise<Uint8Array | null>;
  /** Hands a frame to the gateway; throws when it cannot (offline, no shared room). */
  sendFrame(peer: string, frame: object): void;
  deliver(peer: string, message: MeshMessage): void;
  onChange(): void;
  log(text: string): void;
}

interface Partial {
  first: number;
  n: number;
  parts: (string | undefined)[];
  have: number;
}

interface Session {
  pair: Promise<{ privateKey: CryptoKey; epk: string }>;
  peerEpk: string | null;
  key: CryptoKey | null;
  kxAt: number | null;
  kxPending: boolean;
  sendChain: Promise<void>;
  recvChain: Promise<void>;
  partials: Map<string, Partial>;
}

const ECDH = { name: 'ECDH', namedCurve: 'P-256' } as const;

async function ephemeralPair(): Promise<{ privateKey: CryptoKey; epk: string }> {
  const pair = (await crypto.subtle.generateKey(ECDH, false, ['deriveBits'])) as CryptoKeyPair;
  const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  return { privateKey: pair.privateKey, epk: toBase64Url(raw) };
}

/** The signed text of a key exchange from `from` to `to`. */
export const kxText = (from: string, to: string, epk: string): Uint8Array =>
  utf8([KEY_EXCHANGE_LABEL, from, to, epk].join('\n'));

export async function deriveRelayKey(
  privateKey: CryptoKey,
  ownEpk: string,
  peerEpk: string,
): Promise<CryptoKey> {
  const point = fromBase64Url(peerEpk);
  if (!point || point.length !== 65) throw new Error('bad point');
  const peerKey = await crypto.subtle.importKey('raw', point, ECDH, false, []);
  const bits = await crypto.subtle.deriveBits({ name: 'ECDH', public: peerKey }, privateKey, 256);
  const base = await crypto.subtle.importKey('raw', bits, 'HKDF', false, ['deriveKey']);
  const salt = utf8([ownEpk, peerEpk].sort().join('|'));
  return crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt, info: utf8(RELAY_KEY_LABEL) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

const isInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

export class GatewayRelay {
  readonly #sessions = new Map<string, Session>();
  #disposed = false;

  constructor(private readonly deps: RelayDeps) {}

  hasKey(peer: string): boolean {
    return !!this.#sessions.get(peer)?.key;
  }

  #session(peer: string): Session {
    let s = this.#sessions.get(peer);
    if (!s) {
      const pair = ephemeralPair();
      pair.catch(() => undefined);
      s = {
        pair,
        peerEpk: null,
        key: null,
        kxAt: null,
        kxPending: false,
        sendChain: Promise.resolve(),
        recvChain: Promise.resolve(),
        partials: new Map(),
      };
      this.#sessions.set(peer, s);
    }
    return s;
  }

  /** Starts a key exchange unless there is a key, one was sent recently, or one is on its way. */
  ensure(peer: string): Promise<void> {
    const existing = this.#sessions.get(peer);
    if (existing?.key || existing?.kxPending) return Promise.resolve();
    if (existing?.kxAt != null && this.deps.now() - existing.kxAt < KX_RETRY_MS) return Promise.resolve();
    return this.#sendKx(peer, this.#session(peer), false);
  }

  async #sendKx(peer: string, s: Session, answer: boolean): Promise<void> {
    const signer = this.deps.signer();
    const dev = this.deps.device();
    if (!signer || !dev) return;
    s.kxPending = true;
    s.kxAt = this.deps.now();
    try {
      const { epk } = await s.pair;
      const sig = await signer.sign(kxText(this.deps.me, peer, epk));
      if (this.#sessions.get(peer) !== s) return;
      this.deps.sendFrame(peer, { kx: 1, epk, dev, sig: toBase64Url(sig), r: answer ? 1 : 0 });
    } catch (e) {
      this.deps.log(`relay: key exchange with ${peer} not sent: ${String(e)}`);
    } finally {
      s.kxPending = false;
    }
  }

  /** Encrypts and sends a message in parts; false when it cannot leave (too large, no key). */
  send(peer: string, message: MeshMessage): boolean {
    const s = this.#sessions.get(peer);
    const key = s?.key;
    if (!s || !key) return false;
    const text = JSON.stringify(message);
    if (text.length > MAX_RELAY_TEXT) return false;
    const id = randomBase36(8);
    const n = Math.max(1, Math.ceil(text.length / PART_CHARS));
    const aad = utf8(`${this.deps.me}>${peer}`);
    s.sendChain = s.sendChain.then(async () => {
      for (let i = 0; i < n; i++) {
        const iv = randomBytes(12);
        const plain = utf8(text.slice(i * PART_CHARS, (i + 1) * PART_CHARS));
        const ct = new Uint8Array(
          await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: aad }, key, plain),
        );
        try {
          this.deps.sendFrame(peer, { e: 1, id, i, n, iv: toBase64Url(iv), ct: toBase64Url(ct) });
        } catch {
          this.deps.log(`relay: message to ${peer} aborted: ${GATEWAY_OFFLINE}`);
          return;
        }
      }
    });
    s.sendChain = s.sendChain.catch((e: unknown) =>
      this.deps.log(`relay: send to ${peer} failed: ${String(e)}`),
    );
    return true;
  }

  /** Resolves when every encrypted send queued so far for the peer has left. */
  idle(peer: string): Promise<void> {
    return this.#sessions.get(peer)?.sendChain ?? Promise.resolve();
  }

  /** A frame from "RTC_RELAYED"; handled in arrival order per peer. */
  receive(peer: string, frame: unknown): Promise<void> {
    if (!frame || typeof frame !== 'object') return Promise.resolve();
    const f = frame as Record<string, unknown>;
    const s = this.#session(peer);
    s.recvChain = s.recvChain
      .then(() => (f.kx === 1 ? this.#onKx(peer, s, f) : f.e === 1 ? this.#onData(peer, s, f) : undefined))
      .catch((e: unknown) => this.deps.log(`relay: frame from ${peer} dropped: ${String(e)}`));
    return s.recvChain;
  }

  async #onKx(peer: string, s: Session, f: Record<string, unknown>): Promise<void> {
    const { epk, dev, sig } = f;
    if (typeof epk !== 'string' || typeof dev !== 'string' || typeof sig !== 'string' || !dev) return;
    const sigBytes = fromBase64Url(sig);
    const point = fromBase64Url(epk);
    const published = await this.deps.keyFor(peer, dev);
    if (
      !published ||
      !sigBytes ||
      !point ||
      point.length !== 65 ||
      !(await verifyEd25519(published, kxText(peer, this.deps.me, epk), sigBytes))
    ) {
      this.deps.log(REJECTED_KX);
      return;
    }
    if (this.#sessions.get(peer) !== s || this.#disposed) return;
    if (s.peerEpk !== epk || !s.key) {
      const own = await s.pair;
      const key = await deriveRelayKey(own.privateKey, own.epk, epk);
      // The answer leaves before anything sealed with the new key can: the peer needs it to open them.
      if (f.r !== 1) await this.#sendKx(peer, s, true);
      s.key = key;
      s.peerEpk = epk;
      s.partials.clear();
      this.deps.onChange();
      return;
    }
    if (f.r !== 1) await this.#sendKx(peer, s, true);
  }

  async #onData(peer: string, s: Session, f: Record<string, unknown>): Promise<void> {
    const key = s.key;
    if (!key) {
      void this.ensure(peer);
      return;
    }
    const { id, i, n } = f;
    if (typeof id !== 'string' || !id || !isInt(n) || n < 1 || n > MAX_PARTS || !isInt(i) || i < 0 || i >= n)
      return;
    const iv = typeof f.iv === 'string' ? fromBase64Url(f.iv) : null;
    const ct = typeof f.ct === 'string' ? fromBase64Url(f.ct) : null;
    if (!iv || iv.length !== 12 || !ct) return;
    let text: string;
    try {
      const aad = utf8(`${peer}>${this.deps.me}`);
      text = fromUtf8(
        new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv, additionalData: aad }, key, ct)),
      );
    } catch {
      if (s.key === key) {
        s.key = null;
        s.peerEpk = null;
        this.deps.onChange();
      }
      return;
    }
    if (n === 1) return this.#deliver(peer, text);
    const now = this.deps.now();
    for (const [pid, p] of s.partials) if (now - p.first > PENDING_TTL_MS) s.partials.delete(pid);
    let p = s.partials.get(id);
    if (!p) {
      if (s.partials.size >= MAX_PENDING) return;
      p = { first: now, n, parts: new Array<string | undefined>(n), have: 0 };
      s.partials.set(id, p);
    }
    if (p.n !== n || p.parts[i] !== undefined) return;
    p.parts[i] = text;
    p.have += 1;
    if (p.have < n) return;
    s.partials.delete(id);
    this.#deliver(peer, p.parts.join(''));
  }

  #deliver(peer: string, text: string): void {
    let msg: unknown;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    const m = msg as MeshMessage;
    if (typeof m.t !== 'string' || TRANSPORT_TYPES.has(m.t)) return;
    this.deps.deliver(peer, m);
  }

  /** Forgets the peer's session (peer dropped). */
  drop(peer: string): void {
    this.#sessions.delete(peer);
  }

  dispose(): void {
    this.#disposed = true;
    this.#sessions.clear();
  }
}
