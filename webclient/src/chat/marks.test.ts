import { describe, expect, it } from 'vitest';
import { DeliveryBook } from './marks';

function kv(initial: Record<string, unknown> = {}, fail = false) {
  const data = new Map(Object.entries(initial));
  const writes: Array<[string, unknown]> = [];
  return {
    data,
    writes,
    getKv: async <T>(k: string) => data.get(k) as T,
    setKv: async (k: string, v: unknown) => {
      if (fail) throw new Error('quota');
      writes.push([k, v]);
      data.set(k, v);
    },
  };
}

describe('delivery marks', () => {
  it('only rise, and are written once per record however many channels moved in a turn', async () => {
    const store = kv();
    const book = new DeliveryBook(store);
    const changed: string[] = [];
    book.subscribe((ch) => changed.push(ch));
    expect(book.raiseDelivered('c1', 3)).toBe(true);
    expect(book.raiseDelivered('c1', 2)).toBe(false);
    expect(book.raiseDelivered('c2', 1.5)).toBe(false);
    book.raiseDelivered('c2', 1);
    await book.flushed();
    book.raiseDelivered('c2', 4);
    await book.flushed();
    expect(store.writes).toEqual([
      ['delivered', { c1: 3, c2: 1 }],
      ['delivered', { c1: 3, c2: 4 }],
    ]);
    expect(changed).toEqual(['c1', 'c2', 'c2']);
  });

  it('loads what was kept and ignores records that are not marks', async () => {
    const book = new DeliveryBook(kv({ delivered: { c1: 4, bad: 'x', neg: -1 }, mailQueued: 'junk' }));
    await book.load();
    expect(book.marks.delivered).toEqual({ c1: 4 });
    expect(book.marks.mailQueued).toEqual({});
  });

  it('works on the mailbox’s marks as they are, without loading them again', async () => {
    const shared = { delivered: { c1: 1 }, mailQueued: { c1: 2 }, failed: {} };
    const book = new DeliveryBook(kv({ delivered: { c1: 9 } }), undefined, shared);
    await book.load();
    book.raiseDelivered('c1', 2);
    expect(shared.delivered).toEqual({ c1: 2 });
  });

  it('keeps the marks in memory and logs when the write fails', async () => {
    const lines: string[] = [];
    const book = new DeliveryBook(kv({}, true), (t) => lines.push(t));
    book.raiseDelivered('c1', 2);
    await book.flushed();
    expect(book.marks.delivered).toEqual({ c1: 2 });
    expect(lines).toEqual(['persist delivered: Error: quota']);
  });

  it('tracks and clears failed mailbox attempts', () => {
    const book = new DeliveryBook(kv());
    book.markFailed('c', [1, 2]);
    book.clearFailed('c', [1]);
    expect([...book.marks.failed.c!]).toEqual([2]);
    book.clearFailed('c', [2]);
    expect(book.marks.failed).toEqual({});
  });
});
