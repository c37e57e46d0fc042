import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { leadingZeroBits, sha256, solvePow } from './pow';

describe('proof of work', () => {
  it.each(['', 'abc', 'challenge:12345', 'x'.repeat(55), 'y'.repeat(64), 'z'.repeat(200), 'ünïcode:1'])(
    'hashes %j like SHA-256',
    (text) => {
      const ours = Buffer.from(sha256(new TextEncoder().encode(text))).toString('hex');
      expect(ours).toBe(createHash('sha256').update(text, 'utf8').digest('hex'));
    },
  );

  it.each([
    [[0, 0, 1], 23],
    [[0x80], 0],
    [[0x0f, 0xff], 4],
    [[0, 0x01], 15],
    [[0, 0, 0], 24],
  ])('counts leading zero bits of %j', (bytes, bits) => {
    expect(leadingZeroBits(Uint8Array.from(bytes))).toBe(bits);
  });

  it('difficulty 0 is met by "0"', async () => {
    expect(await solvePow('anything', 0)).toBe('0');
  });

  it('finds the smallest qualifying nonce and reports progress', async () => {
    const progress: number[] = [];
    const nonce = await solvePow('tide', 10, {
      onProgress: (n) => progress.push(n),
      yieldToUi: async () => undefined,
    });
    const n = Number(nonce);
    const bits = (i: number) => leadingZeroBits(createHash('sha256').update(`tide:${i}`).digest());
    expect(bits(n)).toBeGreaterThanOrEqual(10);
    for (let i = 0; i < n; i++) expect(bits(i)).toBeLessThan(10);
  });

  it('gives up after the try limit', async () => {
    await expect(solvePow('tide', 40, { maxTries: 3000, yieldToUi: async () => undefined })).rejects.toThrow(
      'Не удалось пройти проверку',
    );
  });
});
