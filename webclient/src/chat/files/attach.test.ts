import { describe, expect, it } from 'vitest';
import { sha256Hex } from '../../core/bytes';
import type { Attachment } from '../types';
import { formatSize, hasPreview, limitThumbs, makePreview, MAX_ATTACHMENT_BYTES } from './attach';
import { fakeImages, testFiles } from './fakes';

const MB = 1024 * 1024;

describe('sizes in messages', () => {
  it.each([
    [0, '0 Б'],
    [800, '800 Б'],
    [1536, '1,5 КБ'],
    [25 * MB - 64, '25 МБ'],
    [500 * MB, '500 МБ'],
    [1.25 * 1024 * MB, '1,3 ГБ'],
  ])('%d bytes read "%s"', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('adding a file', () => {
  it('refuses a file over 500 MB before reading it', async () => {
    const { files, db } = testFiles();
    let read = false;
    const huge = {
      name: 'match.mkv',
      type: 'video/x-matroska',
      size: MAX_ATTACHMENT_BYTES + 1,
      arrayBuffer: async () => {
        read = true;
        return new ArrayBuffer(0);
      },
    } as unknown as File;
    await expect(files.add(huge, true)).rejects.toThrow('Файл «match.mkv» больше 500 МБ');
    expect(read).toBe(false);
    expect(await db.fileIndex()).toEqual([]);
  });

  it('stores the file as own and describes it by its content hash', async () => {
    const images = fakeImages(() => 5000, 640, 480);
    const { files } = testFiles({ openImage: images.open });
    const bytes = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
    const longName = '🙂'.repeat(250) + '.png';
    const att = await files.add(new File([bytes], longName, { type: 'image/png' }), true, { voice: true });
    const hash = await sha256Hex(bytes);
    expect(att).toMatchObject({
      id: hash,
      hash,
      content_type: 'image/png',
      size_bytes: 7,
      url: `p2p:${hash}`,
      width: 640,
      height: 480,
      voice: true,
    });
    expect(Array.from(att.filename)).toHaveLength(200); // characters, not UTF-16 units
    expect(att.filename.startsWith('🙂🙂')).toBe(true);
    expect(att.thumb).toMatch(/^data:image\/jpeg;base64,A+$/);
    const stored = await files.store.get(hash);
    expect(stored && { own: stored.own, name: stored.name, size: stored.size }).toEqual({
      own: true,
      name: longName,
      size: 7,
    });
  });

  it('gives no preview to files that are not pictures', async () => {
    const images = fakeImages(() => 100);
    const { files } = testFiles({ openImage: images.open });
    const att = await files.add(new File(['plain'], 'notes.txt', { type: 'text/plain' }), false);
    expect(att.thumb).toBeUndefined();
    expect(att.width).toBeUndefined();
    expect(images.renders).toEqual([]);
  });
});

describe('previews', () => {
  it.each([
    ['image/png', 'a.bin', true],
    ['image/jpeg', 'a', true],
    ['image/webp', 'a', true],
    ['image/gif', 'a', true],
    ['image/bmp', 'a', true],
    ['image/svg+xml', 'a.svg', false],
    ['', 'Photo.JPG', true],
    ['application/octet-stream', 'x.webp', true],
    ['text/plain', 'x.png', false],
    ['', 'x.tiff', false],
  ])('%s "%s" has a preview: %s', (mime, name, yes) => expect(hasPreview(mime, name)).toBe(yes));

  const blob = new Blob([new Uint8Array(4)]);
  it.each([
    ['a small first rendering is kept', 40_000, 0, [[320, 0.75]], 40_000],
    ['exactly 60,000 is still kept', 60_000, 0, [[320, 0.75]], 60_000],
    [
      'a long first rendering is redone smaller',
      60_001,
      30_000,
      [
        [320, 0.75],
        [200, 0.6],
      ],
      30_000,
    ],
    [
      'a smaller one still too long is dropped',
      90_000,
      60_001,
      [
        [320, 0.75],
        [200, 0.6],
      ],
      undefined,
    ],
  ])('%s', async (_name, first, second, asked, kept) => {
    const images = fakeImages((side) => (side === 320 ? first : second));
    const preview = await makePreview(blob, images.open);
    expect(images.renders).toEqual(asked);
    expect(preview.thumb?.length).toBe(kept);
    expect([preview.width, preview.height]).toEqual([1600, 900]);
  });

  it('keeps the size but no preview when drawing fails, and nothing when decoding fails', async () => {
    const drawFails = await makePreview(blob, async () => ({
      width: 10,
      height: 20,
      render: async () => {
        throw new Error('canvas');
      },
      close: () => undefined,
    }));
    expect(drawFails).toEqual({ width: 10, height: 20 });
    expect(await makePreview(blob, async () => Promise.reject(new Error('not an image')))).toEqual({});
  });

  it('keeps the previews of one message within 150,000 characters, earlier ones first', () => {
    const att = (n: number, len?: number): Attachment => ({
      id: String(n),
      hash: String(n),
      filename: `${n}.png`,
      content_type: 'image/png',
      size_bytes: 1,
      url: `p2p:${n}`,
      ...(len ? { thumb: 'x'.repeat(len) } : {}),
    });
    const out = limitThumbs([att(1, 60_000), att(2), att(3, 60_000), att(4, 60_000), att(5, 30_000)]);
    expect(out.map((a) => a.thumb?.length ?? 0)).toEqual([60_000, 0, 60_000, 0, 30_000]);
    expect(out[3]).toMatchObject({ id: '4', filename: '4.png' });
  });
});
