// The sealed box of the mailbox: a payload encrypted to one device's P-256 box key with a fresh
// ephemeral key, so the service that stores it learns nothing but its size. The sender, recipient
// and recipient device are bound into the key derivation and the authenticated data: a box copied
// to another device or claimed by another sender does not open.
//
// Layout (then base64url): version 1 | 65-byte ephemeral point | 12-byte IV | ciphertext + tag.
import { concatBytes, fromBase64Url, fromUtf8, randomBytes, toBase64Url, utf8 } from '../../core/bytes';
import { MAILBOX_LABEL } from '../labels';
import type { Operation } from '../types';

export const BOX_VERSION = 1;
export const POINT_BYTES = 65;
export const IV_BYTES = 12;
const HEADER_BYTES = 1 + POINT_BYTES + IV_BYTES;
/** Anything shorter cannot hold even one byte of ciphertext. */
export const MIN_BOX_BYTES = HEADER_BYTES + 1;

/** The channel id of a history request between the user's own devices. */
export const HISTORY_REQUEST = '__hist_req';

export interface MailPayload {
  v: 1;
  ch: string;
  /** Operations as they came; the receiver checks each before use. */
  ops: Operation[];
  /** 1 on answers to a history request. */
  h?: 1;
  /** On a history request: the device asking. */
  req?: string;
}

export const BAD = 'bad';
export type Bad = typeof BAD;

export interface SealTo {
  sender: string;
  recipient: string;
  device: string;
  /** The recipient device's public point, raw bytes or base64url. */
  recipientBoxKey: Uint8Array | string;
}

export interface OpenAs {
  sender: string;
  me: string;
  device: string;
  privateKey: CryptoKey;
}

const ECDH = { name: 'ECDH', namedCurve: 'P-256' } as const;

function labelText(sender: string, recipient: string, device: string): Uint8Array<ArrayBuffer> {
  return utf8([MAILBOX_LABEL, sender, recipient, device].join('\n'));
}

/** A raw uncompressed point: 65 bytes starting with 4 (the curve check happens on import). */
export function isPoint(bytes: Uint8Array | null): bytes is Uint8Array<ArrayBuffer> {
  return !!bytes && bytes.length === POINT_BYTES && bytes[0] === 4;
}

export function importBoxPublicKey(raw: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', raw, ECDH, false, []);
}

async function boxKey(
  privateKey: CryptoKey,
  publicKey: CryptoKey,
  salt: Uint8Array<ArrayBuffer>,
  info: Uint8Array<ArrayBuffer>,
  usage: KeyUsage,
): Promise<CryptoKey> {
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: publicKey }, privateKey, 256);
  const hkdf = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt, info },
    hkdf,
    { name: 'AES-GCM', length: 256 },
    false,
    [usage],
  );
}

/** Seals a payload for one device; throws when the recipient's key is not a usable point. */
export async function seal(payload: MailPayload, to: SealTo): Promise<string> {
  const raw = typeof to.recipientBoxKey === 'string' ? fromBase64Url(to.recipientBoxKey) : to.recipientBoxKey;
  if (!isPoint(raw)) throw new Error('box key is not a P-256 point');
  const recipient = await importBoxPublicKey(new Uint8Array(raw));
  const ephemeral = (await crypto.subtle.generateKey(ECDH, false, ['deriveBits'])) as CryptoKeyPair;
  const point = new Uint8Array(await crypto.subtle.exportKey('raw', ephemeral.publicKey));
  const label = labelText(to.sender, to.recipient, to.device);
  const key = await boxKey(ephemeral.privateKey, recipient, point, label, 'encrypt');
  const iv = randomBytes(IV_BYTES);
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv, additionalData: label },
    key,
    utf8(JSON.stringify(payload)),
  );
  return toBase64Url(concatBytes(Uint8Array.of(BOX_VERSION), point, iv, new Uint8Array(sealed)));
}

/** Checks the decrypted JSON; anything but {v: 1, ch: string, ops: list} is bad. */
export function parsePayload(value: unknown): MailPayload | Bad {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return BAD;
  const o = value as Record<string, unknown>;
  if (o.v !== 1 || typeof o.ch !== 'string' || !Array.isArray(o.ops)) return BAD;
  const out: MailPayload = { v: 1, ch: o.ch, ops: o.ops as Operation[] };
  if (o.h === 1) out.h = 1;
  if (typeof o.req === 'string') out.req = o.req;
  return out;
}

/** Opens a box addressed to (me, device) by `sender`; every kind of damage answers "bad". */
export async function open(blob: string, as: OpenAs): Promise<MailPayload | Bad> {
  const bytes = fromBase64Url(blob);
  if (!bytes || bytes.length < MIN_BOX_BYTES) return BAD;
  if (bytes[0] !== BOX_VERSION) return BAD;
  const point = bytes.slice(1, 1 + POINT_BYTES);
  const iv = bytes.slice(1 + POINT_BYTES, HEADER_BYTES);
  const label = labelText(as.sender, as.me, as.device);
  let text: string;
  try {
    if (!isPoint(point)) return BAD;
    const ephemeral = await importBoxPublicKey(point);
    const key = await boxKey(as.privateKey, ephemeral, point, label, 'decrypt');
    const plain = await crypto.subtle.decrypt(
      { name: 'AES-GCM', iv, additionalData: label },
      key,
      bytes.slice(HEADER_BYTES),
    );
    text = fromUtf8(new Uint8Array(plain));
  } catch {
    return BAD;
  }
  try {
    return parsePayload(JSON.parse(text));
  } catch {
    return BAD;
  }
}
