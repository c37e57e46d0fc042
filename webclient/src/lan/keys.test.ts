import { describe, expect, it } from 'vitest';
import { memoryStore } from '../core/storage';
import {
  endpointStorageKey,
  forgetRoom,
  fromBase64,
  generateKeyPair,
  keyStorageKey,
  publicKeyOf,
  roomKeyPair,
  toBase64,
} from './keys';

const hex = (h: string) => Uint8Array.from(h.match(/../g)!, (b) => parseInt(b, 16));

describe('room key pairs', () => {
  it('derives the public key of the X25519 test vector', () => {
    const priv = toBase64(hex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a'));
    expect(fromBase64(publicKeyOf(priv))).toEqual(
      hex('8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a'),
    );
  });

  it.each([true, false])('makes a matching pair of 32-byte base64 keys (platform %s)', async (platform) => {
    const a = await generateKeyPair(platform);
    const b = await generateKeyPair(platform);
    expect(a.privateKey).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(a.publicKey).toMatch(/^[A-Za-z0-9+/]{43}=$/);
    expect(publicKeyOf(a.privateKey)).toBe(a.publicKey);
    expect(b.privateKey).not.toBe(a.privateKey);
  });

  it('keeps the pair per room, reuses it, and replaces one that does not hold together', async () => {
    const storage = memoryStore();
    const first = await roomKeyPair(storage, 'r1');
    expect(JSON.parse(storage.getItem(keyStorageKey('r1'))!)).toEqual(first);
    expect(await roomKeyPair(storage, 'r1')).toEqual(first);
    expect((await roomKeyPair(storage, 'r2')).privateKey).not.toBe(first.privateKey);

    const other = await generateKeyPair(false);
    for (const broken of [
      '{',
      JSON.stringify({ privateKey: first.privateKey }),
      JSON.stringify({ privateKey: first.privateKey, publicKey: other.publicKey }),
    ]) {
      storage.setItem(keyStorageKey('r1'), broken);
      const fresh = await roomKeyPair(storage, 'r1');
      expect(publicKeyOf(fresh.privateKey)).toBe(fresh.publicKey);
      expect(fresh.privateKey).not.toBe(first.privateKey);
    }
  });

  it('forgets the key and the typed endpoint of a room', () => {
    const storage = memoryStore({
      [keyStorageKey('r1')]: '{}',
      [endpointStorageKey('r1')]: '1.2.3.4:5',
      [keyStorageKey('r2')]: '{}',
    });
    forgetRoom(storage, 'r1');
    expect([...storage.data.keys()]).toEqual([keyStorageKey('r2')]);
  });
});
