// Ed25519 device keys: the web platform's implementation with a non-extractable private key where
// the browser has it, else a software implementation. Both produce and check the same detached
// 64-byte signatures over the same bytes, so peers never need to know which one the other uses.
import { ed25519 } from '@noble/curves/ed25519.js';

/** What the local database keeps for the device's signing key (structured-clone safe). */
export type StoredSigningKey =
  | { kind: 'webcrypto'; privateKey: CryptoKey; publicKey: Uint8Array }
  | { kind: 'software'; secretKey: Uint8Array; publicKey: Uint8Array };

export interface Signer {
  /** The 32-byte public key. */
  readonly publicKey: Uint8Array;
  sign(message: Uint8Array): Promise<Uint8Array>;
}

let platformSupport: Promise<boolean> | null = null;

/** Whether Web Crypto implements Ed25519 here (checked once). */
export function platformHasEd25519(): Promise<boolean> {
  platformSupport ??= (async () => {
    try {
      const pair = (await crypto.subtle.generateKey({ name: 'Ed25519' }, false, [
        'sign',
        'verify',
      ])) as CryptoKeyPair;
      await crypto.subtle.sign({ name: 'Ed25519' }, pair.privateKey, new Uint8Array(1));
      return true;
    } catch {
      return false;
    }
  })();
  return platformSupport;
}

export async function generateSigningKey(usePlatform?: boolean): Promise<StoredSigningKey> {
  if (usePlatform ?? (await platformHasEd25519())) {
    const pair = (await crypto.subtle.generateKey({ name: 'Ed25519' }, false, [
      'sign',
      'verify',
    ])) as CryptoKeyPair;
    const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
    return { kind: 'webcrypto', privateKey: pair.privateKey, publicKey: raw };
  }
  const secretKey = ed25519.utils.randomSecretKey();
  return { kind: 'software', secretKey, publicKey: ed25519.getPublicKey(secretKey) };
}

/** A software key from its 32-byte seed (keys kept from elsewhere, known-answer tests). */
export function softwareKeyFromSeed(seed: Uint8Array): StoredSigningKey {
  if (seed.length !== 32) throw new RangeError('An Ed25519 seed has 32 bytes');
  const secretKey = Uint8Array.from(seed);
  return { kind: 'software', secretKey, publicKey: ed25519.getPublicKey(secretKey) };
}

/** Rebuilds a signer from what the database kept; null for a record that is not a key. */
export function signerFrom(stored: unknown): Signer | null {
  if (!stored || typeof stored !== 'object') return null;
  const s = stored as Partial<StoredSigningKey> & Record<string, unknown>;
  if (!(s.publicKey instanceof Uint8Array) || s.publicKey.length !== 32) return null;
  const publicKey = s.publicKey;
  if (s.kind === 'webcrypto' && s.privateKey && typeof s.privateKey === 'object') {
    const privateKey = s.privateKey as CryptoKey;
    return {
      publicKey,
      sign: async (m) =>
        new Uint8Array(await crypto.subtle.sign({ name: 'Ed25519' }, privateKey, m as BufferSource)),
    };
  }
  if (s.kind === 'software' && s.secretKey instanceof Uint8Array && s.secretKey.length === 32) {
    const secretKey = s.secretKey;
    return { publicKey, sign: async (m) => ed25519.sign(m, secretKey) };
  }
  return null;
}

// A peer's operations all carry the same few device keys: importing each once saves a point
// decoding per check. Bounded, since keys come from outside.
const KEY_CACHE_LIMIT = 256;
const importedKeys = new Map<string, Promise<CryptoKey>>();

function importedKey(publicKey: Uint8Array): Promise<CryptoKey> {
  const id = Array.from(publicKey, (b) => b.toString(16).padStart(2, '0')).join('');
  let key = importedKeys.get(id);
  if (!key) {
    if (importedKeys.size >= KEY_CACHE_LIMIT) importedKeys.delete(importedKeys.keys().next().value!);
    key = crypto.subtle.importKey('raw', publicKey as BufferSource, { name: 'Ed25519' }, false, ['verify']);
    // A key the platform refused is not kept: the next check tries again and fails the same way.
    key.catch(() => importedKeys.delete(id));
    importedKeys.set(id, key);
  }
  return key;
}

/** Checks a detached signature; malformed keys or signatures are simply "does not verify". */
export async function verifyEd25519(
  publicKey: Uint8Array,
  message: Uint8Array,
  signature: Uint8Array,
): Promise<boolean> {
  if (publicKey.length !== 32 || signature.length !== 64) return false;
  if (await platformHasEd25519()) {
    try {
      const key = await importedKey(publicKey);
      return await crypto.subtle.verify(
        { name: 'Ed25519' },
        key,
        signature as BufferSource,
        message as BufferSource,
      );
    } catch {
      return false;
    }
  }
  return verifySoftware(publicKey, message, signature);
}

/** The software path on its own (also used where the platform path is unavailable). */
export function verifySoftware(publicKey: Uint8Array, message: Uint8Array, signature: Uint8Array): boolean {
  try {
    return ed25519.verify(signature, message, publicKey);
  } catch {
    return false;
  }
}
