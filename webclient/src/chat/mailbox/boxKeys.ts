// The device's mailbox key pair, its publication signed with the device's signing key, and the
// directory of other devices' box keys. A listed box key is only believed when it is signed by the
// device's signing key, and that key must be the one already known for the device, so the service
// cannot slip in a key of its own for a device we have seen before.
import type { ApiClient } from '../../api/client';
import { bytesEqual, fromBase64Url, toBase64Url, utf8 } from '../../core/bytes';
import { verifyEd25519, type Signer } from '../../core/ed25519';
import type { KeyValueStore } from '../../core/storage';
import type { P2pDatabase } from '../../mesh/database';
import { BOX_KEY_LABEL } from '../labels';
import type { KeyLookup } from '../ports';
import { importBoxPublicKey, isPoint } from './sealedBox';

export const boxStorageKey = (user: string, device: string) => `ct-box-v1:${user}:${device}`;
/** The database's copy of the key pair (a restore source when local storage was cleared). */
export const BOX_KV = 'boxKey';
export const DIRECTORY_TTL_MS = 5 * 60_000;

export interface BoxKeyPair {
  privateKey: CryptoKey;
  /** The public point, base64url: what is published as box_key. */
  pub: string;
}

interface StoredBoxKey {
  jwk: JsonWebKey;
  pub: string;
}

const ECDH = { name: 'ECDH', namedCurve: 'P-256' } as const;

/** The raw point of a private P-256 JWK, or null when the record is not one. */
function pointOf(jwk: JsonWebKey): string | null {
  if (jwk.kty !== 'EC' || jwk.crv !== 'P-256' || typeof jwk.d !== 'string') return null;
  const x = fromBase64Url(jwk.x ?? '');
  const y = fromBase64Url(jwk.y ?? '');
  if (!x || !y || x.length !== 32 || y.length !== 32) return null;
  return toBase64Url(Uint8Array.from([4, ...x, ...y]));
}

async function restore(record: unknown): Promise<(BoxKeyPair & { stored: StoredBoxKey }) | null> {
  let value = record;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value) as unknown;
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object') return null;
  const { jwk, pub } = value as Partial<StoredBoxKey>;
  if (!jwk || typeof jwk !== 'object' || typeof pub !== 'string' || pointOf(jwk) !== pub) return null;
  try {
    const privateKey = await crypto.subtle.importKey('jwk', jwk, ECDH, false, ['deriveBits']);
    return { privateKey, pub, stored: { jwk, pub } };
  } catch {
    return null;
  }
}

/**
 * The device's box key: from local storage, else from the database copy, else a new one; whichever
 * copy was missing or damaged is written again so both hold the same key.
 */
export async function loadBoxKey(deps: {
  storage: KeyValueStore;
  db: P2pDatabase;
  user: string;
  device: string;
}): Promise<BoxKeyPair> {
  const name = boxStorageKey(deps.user, deps.device);
  const local = await restore(deps.storage.getItem(name));
  const mirrored = await restore(await deps.db.getKv(BOX_KV).catch(() => undefined));
  let found = local ?? mirrored;
  if (!found) {
    const pair = (await crypto.subtle.generateKey(ECDH, true, ['deriveBits'])) as CryptoKeyPair;
    const jwk = await crypto.subtle.exportKey('jwk', pair.privateKey);
    found = await restore({ jwk, pub: pointOf(jwk) });
    if (!found) throw new Error('generated box key does not restore');
  }
  if (local?.pub !== found.pub) deps.storage.setItem(name, JSON.stringify(found.stored));
  if (mirrored?.pub !== found.pub) await deps.db.setKv(BOX_KV, found.stored).catch(() => undefined);
  return { privateKey: found.privateKey, pub: found.pub };
}

/** The text a device signs to vouch for its box key. */
export function boxKeyStatement(user: string, device: string, boxKey: string): Uint8Array<ArrayBuffer> {
  return utf8([BOX_KEY_LABEL, user, device, boxKey].join('\n'));
}

export async function publishBoxKey(deps: {
  api: ApiClient;
  signer: Signer;
  user: string;
  device: string;
  pub: string;
}): Promise<void> {
  const sig = await deps.signer.sign(boxKeyStatement(deps.user, deps.device, deps.pub));
  await deps.api.api.put(`/api/v1/users/me/keys/${encodeURIComponent(deps.device)}/box`, {
    box_key: deps.pub,
    box_sig: toBase64Url(sig),
  });
}

export interface BoxDevice {
  device_id: string;
  /** base64url of the raw point. */
  box_key: string;
}

/** Where the sender and the history answers find the devices to seal boxes for. */
export interface BoxDirectoryPort {
  /** user -> devices with a vouched box key; throws when the directory cannot be read. */
  devices(users: readonly string[]): Promise<Map<string, BoxDevice[]>>;
  /** Drops what is remembered of a user, so the next look-up asks the service. */
  forget?(user: string): void;
}

async function vouched(user: string, entry: unknown, keys: KeyLookup): Promise<BoxDevice | null> {
  if (!entry || typeof entry !== 'object') return null;
  const e = entry as Record<string, unknown>;
  const { device_id: device, box_key: boxKey, box_sig: boxSig, public_key: publicKey } = e;
  if (typeof device !== 'string' || !device || device.includes(':')) return null;
  if (typeof boxKey !== 'string' || typeof boxSig !== 'string' || typeof publicKey !== 'string') return null;
  const point = fromBase64Url(boxKey);
  const signing = fromBase64Url(publicKey);
  const sig = fromBase64Url(boxSig);
  if (!isPoint(point) || !signing || !sig) return null;
  let known: Uint8Array | null;
  try {
    known = await keys(user, device);
  } catch {
    return null;
  }
  if (known && !bytesEqual(known, signing)) return null;
  if (!(await verifyEd25519(signing, boxKeyStatement(user, device, boxKey), sig))) return null;
  try {
    await importBoxPublicKey(point);
  } catch {
    return null;
  }
  return { device_id: device, box_key: boxKey };
}

/** The mailbox directory with a five-minute memory per user. */
export class BoxDirectory implements BoxDirectoryPort {
  readonly #cache = new Map<string, { at: number; devices: BoxDevice[] }>();

  constructor(private readonly deps: { api: ApiClient; keys: KeyLookup; now: () => number }) {}

  async devices(users: readonly string[]): Promise<Map<string, BoxDevice[]>> {
    const now = this.deps.now();
    const wanted = [...new Set(users)];
    const stale = wanted.filter((u) => {
      const hit = this.#cache.get(u);
      return !hit || now - hit.at >= DIRECTORY_TTL_MS;
    });
    if (stale.length > 0) {
      const query = stale.map(encodeURIComponent).join(',');
      const body = await this.deps.api.api.get<unknown>(`/api/v1/mailbox/keys?users=${query}`);
      const listed =
        body && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
      await Promise.all(
        stale.map(async (user) => {
          const entries =
            Object.hasOwn(listed, user) && Array.isArray(listed[user]) ? (listed[user] as unknown[]) : [];
          const checked = await Promise.all(entries.map((e) => vouched(user, e, this.deps.keys)));
          const seen = new Set<string>();
          const devices = checked.filter((d): d is BoxDevice => {
            if (!d || seen.has(d.device_id)) return false;
            seen.add(d.device_id);
            return true;
          });
          this.#cache.set(user, { at: now, devices });
        }),
      );
    }
    return new Map(wanted.map((u) => [u, this.#cache.get(u)?.devices ?? []]));
  }

  /** Forgets a user's devices (a key change seen elsewhere). */
  forget(user: string): void {
    this.#cache.delete(user);
  }
}
