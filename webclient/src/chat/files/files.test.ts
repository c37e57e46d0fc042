import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../api/errors';
import { FakeClock } from '../../core/fakeClock';
import type { FileProgress } from '../ports';
import { FakeBlobs, FakeNet, fakeImages, testFiles } from './fakes';
import { FETCH_FAILED } from './peerTransfer';
import { decryptBlob, RelayRefusedError } from './relayBlob';
import { until } from '../../core/until';

/** A sender B and a receiver A on one mesh, sharing the service's blob store. */
function pair() {
  const clock = new FakeClock();
  const net = new FakeNet();
  const blobs = new FakeBlobs();
  const images = fakeImages(() => 60_000);
  const A = testFiles({ clock, blobs, mesh: net.meshFor('A') });
  const B = testFiles({ clock, blobs, mesh: net.meshFor('B'), openImage: images.open });
  net.add('A', A.files, ['B']);
  net.add('B', B.files, ['A']);
  const download = vi.spyOn(blobs, 'download');
  return { clock, net, blobs, A, B, download };
}

const file = (name: string, type: string, text = name) => new File([text], name, { type });
const textOf = async (blob: Blob) => new TextDecoder().decode(await blob.arrayBuffer());

describe('getting a file', () => {
  it('uses the local copy first, without the service or peers', async () => {
    const { B, net, download } = pair();
    const att = await B.files.add(file('a.txt', 'text/plain'), true);
    expect(await textOf((await B.files.fetch(att)).blob)).toBe('a.txt');
    expect(download).not.toHaveBeenCalled();
    expect(net.requests()).toHaveLength(0);
  });

  it('then the relay blob, and peers when the blob is gone', async () => {
    const { A, B, net, blobs, download, clock } = pair();
    const prepared = B.files.prepareForSend([await B.files.add(file('dog.png', 'image/png'), true)]);
    await until(() => expect(blobs.uploads).toHaveLength(1));
    blobs.accept();
    const [att] = await prepared;
    const fractions: number[] = [];
    expect(await textOf((await A.files.fetch(att!, (p) => fractions.push(p.fraction))).blob)).toBe('dog.png');
    expect(fractions).toEqual([0, expect.closeTo(0.5, 0), 1]);
    expect(download).toHaveBeenCalledTimes(1);
    expect(net.requests()).toHaveLength(0);

    blobs.stored.clear(); // expired at the service
    const C = testFiles({ clock, blobs, mesh: net.meshFor('C') });
    net.add('C', C.files, ['B']);
    expect(await textOf((await C.files.fetch(att!)).blob)).toBe('dog.png');
    expect(download).toHaveBeenCalledTimes(2);
    expect(net.requests().map((r) => [r.from, r.to])).toEqual([['C', 'B']]);
  });

  it('shares one transfer between callers and tells each of them the progress', async () => {
    const { A, B, net } = pair();
    net.autoPump = false;
    const att = await B.files.add(new File([new Uint8Array(40_000)], 'zeros.bin'), true);
    const seen: [string, FileProgress][] = [];
    const first = A.files.fetch(att, (p) => seen.push(['first', p]));
    const second = A.files.fetch(att, (p) => seen.push(['second', p]));
    await until(() => expect(net.opened[0]?.queue.length).toBeGreaterThan(0));
    net.opened[0]!.autoPump = true;
    net.opened[0]!.pump();
    const [r1, r2] = await Promise.all([first, second]);
    expect(r1).toBe(r2);
    expect(net.requests()).toHaveLength(1);
    expect(seen.map(([who]) => who)).toEqual(['first', 'second']);
    expect(seen[0]![1].fraction).toBeLessThan(1);
  });

  it.each([
    ['a hash that is not one', { hash: 'x'.repeat(64) }],
    ['a negative size', { size_bytes: -1 }],
    ['a size over 500 MB', { size_bytes: 500 * 1024 * 1024 + 1 }],
  ])('refuses %s without asking anyone', async (_name, change) => {
    const { A, B, net } = pair();
    const att = await B.files.add(file('a.txt', 'text/plain'), true);
    await expect(A.files.fetch({ ...att, ...change })).rejects.toThrow(FETCH_FAILED);
    expect(net.requests()).toHaveLength(0);
  });
});

describe('preparing attachments for a post', () => {
  it('uploads media two at a time, leaves other files and existing references alone', async () => {
    const { B, blobs } = pair();
    const images = await Promise.all(
      ['1.png', '2.png', '3.png'].map((n) => B.files.add(file(n, 'image/png'), true)),
    );
    const pdf = await B.files.add(file('doc.pdf', 'application/pdf'), true);
    const done = {
      ...(await B.files.add(file('old.png', 'image/png'), true)),
      relay: { id: 'f'.repeat(32), k: 'k' },
    };
    const fractions: number[] = [];
    const prepared = B.files.prepareForSend([...images, pdf, done], (p) => fractions.push(p.fraction));

    await until(() => expect(blobs.uploads).toHaveLength(2));
    blobs.accept();
    await until(() => expect(blobs.uploads).toHaveLength(2));
    blobs.accept();
    blobs.accept();
    const out = await prepared;

    expect(blobs.maxRunning).toBe(2);
    // Which of two concurrent uploads reaches the service first is up to their encryption, so
    // each reference is checked by opening the blob it names.
    const ids = out.slice(0, 3).map((a) => a.relay?.id);
    expect(new Set(ids).size).toBe(3);
    const opened = await Promise.all(
      out
        .slice(0, 3)
        .map(async (a) =>
          new TextDecoder().decode(
            await decryptBlob(new Uint8Array(blobs.stored.get(a.relay!.id)!), a.relay!.k),
          ),
        ),
    );
    expect(opened).toEqual(['1.png', '2.png', '3.png']);
    expect(out[3]).toEqual(pdf);
    // Previews of 60,000 characters each: only two fit into one message.
    expect(out.map((a) => a.thumb?.length ?? 0)).toEqual([60_000, 60_000, 0, 0, 0]);
    expect(out[4]).toEqual({ ...done, thumb: undefined });
    expect(fractions.at(-1)).toBe(1);
    expect(fractions.slice(0, -1).every((f, i, all) => f < 1 && (i === 0 || f >= all[i - 1]!))).toBe(true);
  });

  it('fails the post on a refusal and stops the other uploads', async () => {
    const { B, blobs, clock } = pair();
    const atts = await Promise.all(['1.png', '2.png'].map((n) => B.files.add(file(n, 'image/png'), true)));
    const prepared = B.files.prepareForSend(atts);
    await until(() => expect(blobs.uploads).toHaveLength(2));
    blobs.fail(new ApiError(413, { detail: 'too large' }, 'too large'));
    await expect(prepared).rejects.toBeInstanceOf(RelayRefusedError);
    await until(() => expect(blobs.running).toBe(0));
    clock.advance(60_000);
    expect(blobs.uploads).toHaveLength(0);
  });

  it('stops retrying when the user signs out', async () => {
    const { B, blobs, clock } = pair();
    const prepared = B.files.prepareForSend([await B.files.add(file('1.png', 'image/png'), true)]);
    await until(() => expect(blobs.uploads).toHaveLength(1));
    blobs.fail(new Error('network'));
    await until(() => expect(clock.pending).toBe(1));
    B.files.dispose();
    await expect(prepared).rejects.toThrow('aborted');
    expect(clock.pending).toBe(0);
  });
});
