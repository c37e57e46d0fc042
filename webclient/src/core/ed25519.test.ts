import { describe, expect, it } from 'vitest';
import { concatBytes, fromHex, toHex } from './bytes';
import {
  generateSigningKey,
  platformHasEd25519,
  signerFrom,
  softwareKeyFromSeed,
  verifyEd25519,
  verifySoftware,
  type StoredSigningKey,
} from './ed25519';

const hex = (h: string) => fromHex(h)!;
const PLATFORM = await platformHasEd25519();

// Known answers: Ed25519 is deterministic, so signing must reproduce these bytes exactly.
const VECTORS = [
  {
    name: 'TEST 1 (empty message)',
    seed: '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60',
    pub: 'd75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a',
    msg: '',
    sig: 'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b',
  },
  {
    name: 'TEST 2 (one byte)',
    seed: '4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb',
    pub: '3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c',
    msg: '72',
    sig: '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00',
  },
  {
    name: 'TEST 3 (two bytes)',
    seed: 'c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7',
    pub: 'fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025',
    msg: 'af82',
    sig: '6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a',
  },
  {
    name: 'TEST SHA(abc)',
    seed: '833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42',
    pub: 'ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf',
    msg: 'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f',
    sig: 'dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704',
  },
];

/** The platform key for a seed: PKCS#8 is a fixed 16-byte header followed by the seed. */
async function platformKeyFromSeed(seed: Uint8Array, pub: Uint8Array): Promise<StoredSigningKey> {
  const pkcs8 = concatBytes(hex('302e020100300506032b657004220420'), seed);
  const privateKey = await crypto.subtle.importKey('pkcs8', pkcs8, { name: 'Ed25519' }, false, ['sign']);
  return { kind: 'webcrypto', privateKey, publicKey: pub };
}

const flipped = (b: Uint8Array, at: number) => {
  const out = Uint8Array.from(b);
  out[at]! ^= 1;
  return out;
};

describe('Ed25519 known answers', () => {
  it.each(VECTORS)('$name: the software path derives the key, signs and verifies', async (v) => {
    const key = softwareKeyFromSeed(hex(v.seed));
    expect(toHex(key.publicKey)).toBe(v.pub);
    const signer = signerFrom(key)!;
    const msg = hex(v.msg);
    expect(toHex(await signer.sign(msg))).toBe(v.sig);
    expect(verifySoftware(hex(v.pub), msg, hex(v.sig))).toBe(true);
    expect(verifySoftware(hex(v.pub), msg, flipped(hex(v.sig), 63))).toBe(false);
    expect(verifySoftware(hex(v.pub), concatBytes(msg, new Uint8Array([0])), hex(v.sig))).toBe(false);
    expect(verifySoftware(flipped(hex(v.pub), 0), msg, hex(v.sig))).toBe(false);
  });

  it.skipIf(!PLATFORM).each(VECTORS)(
    '$name: the platform path signs and verifies the same bytes',
    async (v) => {
      const signer = signerFrom(await platformKeyFromSeed(hex(v.seed), hex(v.pub)))!;
      const msg = hex(v.msg);
      expect(toHex(await signer.sign(msg))).toBe(v.sig);
      expect(await verifyEd25519(hex(v.pub), msg, hex(v.sig))).toBe(true);
      expect(await verifyEd25519(hex(v.pub), msg, flipped(hex(v.sig), 0))).toBe(false);
    },
  );

  it('rejects malformed keys and signatures instead of throwing', async () => {
    const v = VECTORS[1]!;
    expect(verifySoftware(hex(v.pub).subarray(1), hex(v.msg), hex(v.sig))).toBe(false);
    expect(await verifyEd25519(hex(v.pub), hex(v.msg), hex(v.sig).subarray(1))).toBe(false);
    expect(await verifyEd25519(new Uint8Array(32), hex(v.msg), new Uint8Array(64))).toBe(false);
    expect(() => softwareKeyFromSeed(new Uint8Array(31))).toThrow(RangeError);
  });
});

describe('generated keys round-trip on both paths', () => {
  it.each(PLATFORM ? [false, true] : [false])('platform=%s', async (usePlatform) => {
    const stored = await generateSigningKey(usePlatform);
    expect(stored.kind).toBe(usePlatform ? 'webcrypto' : 'software');
    const signer = signerFrom(stored)!;
    const msg = new TextEncoder().encode('round trip');
    const sig = await signer.sign(msg);
    // either verifier accepts what either signer made
    expect(verifySoftware(signer.publicKey, msg, sig)).toBe(true);
    expect(await verifyEd25519(signer.publicKey, msg, sig)).toBe(true);
    expect(verifySoftware(signer.publicKey, new TextEncoder().encode('round trip!'), sig)).toBe(false);
  });

  it('refuses records that are not keys', () => {
    for (const bad of [null, 'x', {}, { kind: 'software', publicKey: new Uint8Array(32) }])
      expect(signerFrom(bad)).toBeNull();
  });
});
