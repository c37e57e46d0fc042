import { describe, expect, it } from 'vitest';
import { FakeClock } from '../../core/fakeClock';
import { sha256Hex } from '../../core/bytes';
import { memoryDatabase, type P2pDatabase } from '../../mesh/database';
import type { FileRecord } from '../types';
import { BUDGET_CHECK_DELAY_MS, createFileStore } from './fileStore';
import { until } from '../../core/until';

const rec = (hash: string, size: number, at: number, own: boolean): FileRecord => ({
  hash: hash.padEnd(64, '0'),
  blob: new Blob([new Uint8Array(size)]),
  name: `${hash}.bin`,
  mime: 'application/octet-stream',
  size,
  at,
  own,
});

async function setup(db: P2pDatabase = memoryDatabase(), budgetBytes = 100) {
  const clock = new FakeClock();
  const store = createFileStore({ db, clock, now: () => clock.now, budgetBytes });
  const present = async () => (await db.fileIndex()).map((m) => m.hash.slice(0, 2)).sort();
  return { db, clock, store, present };
}

describe('file budget', () => {
  it('removes the oldest files of others first, two seconds after a store, and keeps own files', async () => {
    const { clock, store, present } = await setup();
    await store.put(rec('a1', 40, 1, true)); // oldest, but the user's own
    await store.put(rec('b2', 30, 2, false));
    await store.put(rec('c3', 30, 3, false));
    await store.put(rec('d4', 30, 4, false)); // 130 of 100
    clock.advance(BUDGET_CHECK_DELAY_MS - 1);
    expect(await present()).toEqual(['a1', 'b2', 'c3', 'd4']);
    clock.advance(1);
    await until(async () => expect(await present()).toEqual(['a1', 'c3', 'd4']));
  });

  it('never trims own files, even when they alone are over the budget', async () => {
    const { store, present } = await setup();
    await store.put(rec('a1', 80, 1, true));
    await store.put(rec('b2', 80, 2, true));
    await store.put(rec('c3', 10, 3, false));
    await store.trim();
    expect(await present()).toEqual(['a1', 'b2']);
  });

  it('a file the user re-sends stays own even after it was stored as received', async () => {
    const { store } = await setup();
    await store.put(rec('a1', 10, 1, true));
    await store.put(rec('a1', 10, 5, false));
    expect((await store.get('a1'.padEnd(64, '0')))?.own).toBe(true);
  });
});

describe('database refusals', () => {
  const refusing = (): P2pDatabase => ({
    ...memoryDatabase(),
    putFile: async () => {
      throw new DOMException('quota', 'QuotaExceededError');
    },
  });

  it('keeps a file the database refuses in memory, readable and counted against the budget', async () => {
    const { store } = await setup(refusing(), 50);
    const bytes = new TextEncoder().encode('kept in memory');
    const record = await store.putBytes(bytes, { name: 'n.txt', mime: 'text/plain', own: false });
    expect(record.hash).toBe(await sha256Hex(bytes));
    const back = await store.get(record.hash);
    expect(new Uint8Array(await back!.blob.arrayBuffer())).toEqual(bytes);

    await store.put(rec('b2', 45, 10, false));
    await store.trim();
    expect(await store.get(record.hash)).toBeUndefined(); // older of the two, removed to fit 50
    expect(await store.get('b2'.padEnd(64, '0'))).toBeDefined();
  });
});
