import { beforeAll, describe, expect, it } from 'vitest';
import { fromBase64Url, toBase64Url, utf8 } from '../../core/bytes';
import { open, seal, type MailPayload } from './sealedBox';
import { makeDevice, type Device } from './testKit';

let bob: Device;
let other: Device;
const payload: MailPayload = {
  v: 1,
  ch: 'dm1',
  ops: [
    { id: 'alice:d1#1', o: 'alice:d1', s: 1, ch: 'dm1', a: 'alice', ts: 5, k: 'msg', m: 'x', text: 'привет' },
  ],
  h: 1,
};
const to = () => ({ sender: 'alice', recipient: 'bob', device: 'b1', recipientBoxKey: bob.box.pub });
const as = () => ({ sender: 'alice', me: 'bob', device: 'b1', privateKey: bob.box.privateKey });

beforeAll(async () => {
  bob = await makeDevice('bob', 'b1');
  other = await makeDevice('bob', 'b2');
});

describe('sealed box', () => {
  it('opens what was sealed, with the documented layout', async () => {
    const blob = await seal(payload, to());
    expect(await open(blob, as())).toEqual(payload);
    const bytes = fromBase64Url(blob)!;
    expect(bytes[0]).toBe(1);
    expect(bytes[1]).toBe(4);
    // version + point + IV + ciphertext of the JSON + 16-byte tag
    expect(bytes.length).toBe(1 + 65 + 12 + utf8(JSON.stringify(payload)).length + 16);
    // a fresh ephemeral key and IV every time
    expect(await seal(payload, to())).not.toBe(blob);
  });

  it('rejects the box when any single byte is changed', async () => {
    const small: MailPayload = { v: 1, ch: 'c', ops: [] };
    const bytes = fromBase64Url(await seal(small, to()))!;
    for (let i = 0; i < bytes.length; i++) {
      const damaged = bytes.slice();
      damaged[i]! ^= 0x01;
      expect(await open(toBase64Url(damaged), as()), `byte ${i}`).toBe('bad');
    }
  });

  it.each([
    ['another sender', { sender: 'mallory' }],
    ['another recipient', { me: 'carol' }],
    ['another device of the recipient', { device: 'b2' }],
  ])('does not open when the label names %s', async (_, change) => {
    const blob = await seal(payload, to());
    expect(await open(blob, { ...as(), ...change })).toBe('bad');
  });

  it('does not open with another device key', async () => {
    const blob = await seal(payload, to());
    expect(await open(blob, { ...as(), privateKey: other.box.privateKey })).toBe('bad');
  });

  it('calls a box bad when it is too short, of another version or not base64url', async () => {
    const bytes = fromBase64Url(await seal(payload, to()))!;
    const v2 = bytes.slice();
    v2[0] = 2;
    for (const blob of [toBase64Url(bytes.slice(0, 78)), toBase64Url(v2), '***', '']) {
      expect(await open(blob, as())).toBe('bad');
    }
  });

  it.each([
    ['another payload version', { v: 2, ch: 'c', ops: [] }],
    ['a channel that is not text', { v: 1, ch: 7, ops: [] }],
    ['operations that are not a list', { v: 1, ch: 'c', ops: {} }],
    ['a list', [1, 2]],
    ['null', null],
  ])('calls a payload with %s bad', async (_, body) => {
    const blob = await seal(body as unknown as MailPayload, to());
    expect(await open(blob, as())).toBe('bad');
  });

  it('refuses to seal for a key that is not a P-256 point', async () => {
    for (const key of [
      '',
      toBase64Url(new Uint8Array(65)),
      toBase64Url(Uint8Array.of(4, ...new Uint8Array(64))),
    ]) {
      await expect(seal(payload, { ...to(), recipientBoxKey: key })).rejects.toThrow();
    }
  });
});
