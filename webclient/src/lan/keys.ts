// The tunnel key pair of each LAN room, made and kept on this device: only the public half is ever
// sent. Made with the web platform's X25519 where it exists, else in software; both give the raw
// 32-byte keys WireGuard reads as standard base64.
import { x25519 } from '@noble/curves/ed25519.js';
import type { KeyValueStore } from '../core/storage';
import { validKey } from './room';

export interface LanKeyPair {
  privateKey: string;
  publicKey: string;
}

export const keyStorageKey = (roomId: string) => `ct.lan.key.${roomId}`;
export const endpointStorageKey = (roomId: string) => `ct.lan.ep.${roomId}`;

export function toBase64(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

export function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  return Uint8Array.from(bin, (c) => c.charCodeAt(0));
}

/** The public key of a raw private key, in software. */
export function publicKeyOf(privateKey: string): string {
  return toBase64(x25519.getPublicKey(fromBase64(privateKey)));
}

async function platformPair(): Promise<LanKeyPair> {
  const pair = (await crypto.subtle.generateKey({ name: 'X25519' }, true, ['deriveBits'])) as CryptoKeyPair;
  const pkcs8 = new Uint8Array(await crypto.subtle.exportKey('pkcs8', pair.privateKey));
  const pub = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
  // The private scalar is the last 32 bytes of its PKCS #8 wrapping.
  if (pkcs8.length < 32 || pub.length !== 32) throw new Error('unexpected X25519 key export');
  return { privateKey: toBase64(pkcs8.subarray(pkcs8.length - 32)), publicKey: toBase64(pub) };
}

function softwarePair(): LanKeyPair {
  const secret = x25519.utils.randomSecretKey();
  return { privateKey: toBase64(secret), publicKey: toBase64(x25519.getPublicKey(secret)) };
}

export async function generateKeyPair(usePlatform = true): Promise<LanKeyPair> {
  if (usePlatform && typeof crypto !== 'undefined' && crypto.subtle) {
    try {
      return await platformPair();
    } catch {
      /* no X25519 in this browser: the software one below */
    }
  }
  return softwarePair();
}

/** The kept pair of the room, when it is whole and its halves belong together. */
export function keptKeyPair(storage: KeyValueStore, roomId: string): LanKeyPair | null {
  const raw = storage.getItem(keyStorageKey(roomId));
  if (!raw) return null;
  try {
    const o = JSON.parse(raw) as Record<string, unknown>;
    if (typeof o.privateKey !== 'string' || typeof o.publicKey !== 'string') return null;
    if (!validKey(o.privateKey) || !validKey(o.publicKey)) return null;
    if (publicKeyOf(o.privateKey) !== o.publicKey) return null;
    return { privateKey: o.privateKey, publicKey: o.publicKey };
  } catch {
    return null;
  }
}

/** The room's pair: the kept one, or a new one kept from now on. */
export async function roomKeyPair(
  storage: KeyValueStore,
  roomId: string,
  generate: () => Promise<LanKeyPair> = generateKeyPair,
): Promise<LanKeyPair> {
  const kept = keptKeyPair(storage, roomId);
  if (kept) return kept;
  const pair = await generate();
  storage.setItem(keyStorageKey(roomId), JSON.stringify(pair));
  return pair;
}

/** Leaving or removing a room forgets its key and the endpoint typed for it. */
export function forgetRoom(storage: KeyValueStore, roomId: string): void {
  storage.removeItem(keyStorageKey(roomId));
  storage.removeItem(endpointStorageKey(roomId));
}
