import 'fake-indexeddb/auto';
import { describe, expect, it, vi } from 'vitest';
import { memoryDatabase, openP2pDatabase, type P2pDatabase } from '../mesh/database';
import { ChannelLog, LogStore } from './log';
import type { Operation } from './types';

const CH = 'c1';
function op(o: string, s: number, ts = s * 10, ch = CH, extra: Partial<Operation> = {}): Operation {
  const a = o.startsWith('local:') ? o.split(':')[1]! : o.split(':')[0]!;
  return { id: `${o}#${s}`, o, s, ch, a, ts, k: 'msg', m: `${o}-${s}`, text: 't', ...extra };
}

describe('channel log watermarks and vector', () => {
  it('keeps the watermark contiguous and fills the gap when it arrives', () => {
    const log = new ChannelLog(CH);
    for (const s of [1, 2, 4]) log.add(op('a:d', s));
    expect(log.vector()).toEqual({ 'a:d': 2 });
    expect(log.maxSeq('a:d')).toBe(4);
    log.add(op('a:d', 3));
    expect(log.vector()).toEqual({ 'a:d': 4 });
    expect(log.add(op('a:d', 3))).toBe(false);
    expect(log.size).toBe(4);
  });

  it('raises watermarks with the base, never lowers it, ignores nonsense', () => {
    const log = new ChannelLog(CH);
    for (const s of [6, 7, 9]) log.add(op('a:d', s));
    expect(log.vector()).toEqual({});
    log.applyBase({ 'a:d': 5, 'b:d': 3, 'c:d': -1, 'e:d': 1.5, 'f:d': 0 } as Record<string, number>);
    expect(log.vector()).toEqual({ 'a:d': 7, 'b:d': 3 });
    log.applyBase({ 'a:d': 2 });
    expect(log.base()).toEqual({ 'a:d': 5, 'b:d': 3 });
    log.applyBase({ 'a:d': 8 });
    expect(log.vector()).toEqual({ 'a:d': 9, 'b:d': 3 });
    expect(log.maxSeq('b:d')).toBe(3);
  });

  it('answers all operations in (ts, id) order whatever order they came in', () => {
    const log = new ChannelLog(CH);
    const list = [op('b:d', 1, 20), op('a:d', 2, 10), op('a:d', 1, 20), op('c:d', 1, 5)];
    list.forEach((o) => log.add(o));
    expect(log.ops().map((o) => o.id)).toEqual(['c:d#1', 'a:d#2', 'a:d#1', 'b:d#1']);
  });
});

describe('trimming', () => {
  it('drops the oldest beyond 5000, raises the base, and never offers it again', () => {
    const log = new ChannelLog(CH);
    // the oldest by time is b:d#1, though a:d was added first
    for (let s = 1; s <= 4999; s++) log.add(op('a:d', s, 1000 + s));
    log.add(op('b:d', 1, 1));
    expect(log.trim()).toEqual([]);
    log.add(op('b:d', 2, 100_000));
    const removed = log.trim();
    expect(removed.map((o) => o.id)).toEqual(['b:d#1']);
    expect(log.size).toBe(5000);
    expect(log.has('b:d#1')).toBe(false);
    expect(log.base()).toEqual({ 'b:d': 1 });
    expect(log.vector()).toEqual({ 'a:d': 4999, 'b:d': 2 });
    // a peer that has nothing is not offered the trimmed one
    const missing = log.missingFor({}, 10_000);
    expect(missing).toHaveLength(5000);
    expect(missing.some((o) => o.id === 'b:d#1')).toBe(false);
    // new own operations never reuse a trimmed sequence number
    expect(log.maxSeq('b:d')).toBe(2);
  });

  it('raises the base to the highest trimmed sequence even when trimming out of order', () => {
    const log = new ChannelLog(CH);
    log.add(op('a:d', 3, 1));
    log.add(op('a:d', 1, 2));
    log.add(op('a:d', 2, 50));
    expect(log.trim(1).map((o) => o.s)).toEqual([3, 1]);
    expect(log.base()).toEqual({ 'a:d': 3 });
    expect(log.vector()).toEqual({ 'a:d': 3 });
  });
});

describe('missing for a peer', () => {
  const log = new ChannelLog(CH);
  for (let s = 1; s <= 10; s++) log.add(op('a:d', s, s * 10));
  for (let s = 1; s <= 3; s++) log.add(op('b:d', s, s * 10 + 5));
  log.add(op('local:me:d', 1, 1, CH, { local: true }));
  log.add(op('legacy:d', 1, 2, CH, { a: 'bob' }));

  it('answers what lies above the peer vector, oldest first, without local or migrated operations', () => {
    const ids = log.missingFor({ 'a:d': 8, 'b:d': 1 }).map((o) => o.id);
    expect(ids).toEqual(['b:d#2', 'b:d#3', 'a:d#9', 'a:d#10']);
  });

  it('keeps the newest when over the limit', () => {
    expect(log.missingFor({}, 3).map((o) => o.id)).toEqual(['a:d#8', 'a:d#9', 'a:d#10']);
    expect(log.missingFor({ 'a:d': 'x' } as never, 100)).toHaveLength(13);
  });
});

function failingDb(): P2pDatabase & { fail: boolean } {
  const db = memoryDatabase();
  const out = { ...db, fail: false };
  out.putOps = async (list) => {
    if (out.fail) throw new Error('quota');
    return db.putOps(list);
  };
  return out;
}

describe('log store', () => {
  it('loads per channel, trims on open and keeps the bases across restarts', async () => {
    const db = await openP2pDatabase('u-load', () => undefined);
    expect(db.persistent).toBe(true);
    // the same id in two channels are two operations
    await db.putOps([
      op('a:d', 1, 10, 'c1'),
      op('a:d', 2, 20, 'c1'),
      op('a:d', 3, 30, 'c1'),
      op('a:d', 1, 10, 'c2'),
    ]);
    const store = await LogStore.open(db, { limit: 2 });
    expect(store.channels().sort()).toEqual(['c1', 'c2']);
    expect(
      store
        .channel('c1')
        .ops()
        .map((o) => o.id),
    ).toEqual(['a:d#2', 'a:d#3']);
    await store.flushed();
    expect((await db.allOps()).filter((o) => o.ch === 'c1')).toHaveLength(2);
    store.close();
    const again = await LogStore.open(db, { limit: 2 });
    expect(again.channel('c1').base()).toEqual({ 'a:d': 1 });
    expect(again.channel('c2').vector()).toEqual({ 'a:d': 1 });
    db.close();
  });

  it('persists adds, updates and trims, and reports changed channels once per turn', async () => {
    const db = memoryDatabase();
    const store = await LogStore.open(db, { limit: 3 });
    const seen: string[][] = [];
    store.subscribe((chs) => seen.push([...chs].sort()));
    const first = store.add('c1', [op('a:d', 1), op('a:d', 2), op('a:d', 2)]);
    store.add('c2', [op('a:d', 1, 10, 'c2')]);
    store.add('c1', [op('a:d', 3)]);
    expect(first.added.map((o) => o.id)).toEqual(['a:d#1', 'a:d#2']);
    await Promise.resolve();
    expect(seen).toEqual([['c1', 'c2']]);
    const last = store.add('c1', [op('a:d', 4)]);
    expect(last.trimmed.map((o) => o.id)).toEqual(['a:d#1']);
    expect(await last.saved).toBe(true);
    expect(await store.update('c1', { ...op('a:d', 4), sig: 'S' })).toBe(true);
    expect(
      store
        .channel('c1')
        .ops()
        .map((o) => o.sig),
    ).toEqual([undefined, undefined, 'S']);
    expect(await store.update('c1', op('a:d', 99))).toBe(false);
    const stored = await db.allOps();
    expect(
      stored
        .filter((o) => o.ch === 'c1')
        .map((o) => o.id)
        .sort(),
    ).toEqual(['a:d#2', 'a:d#3', 'a:d#4']);
    expect(stored.find((o) => o.id === 'a:d#4' && o.ch === 'c1')!.sig).toBe('S');
    expect(await db.getKv('bases')).toEqual({ c1: { 'a:d': 1 } });
    // an operation of another channel is not filed under this one
    expect(store.add('c1', [op('a:d', 9, 1, 'c2')]).added).toEqual([]);
  });

  it('keeps memory valid when writing fails and says so', async () => {
    const db = failingDb();
    const log = vi.fn();
    const store = await LogStore.open(db, { log });
    db.fail = true;
    const r = store.add('c1', [op('a:d', 1)]);
    expect(await r.saved).toBe(false);
    expect(log).toHaveBeenCalledWith('persist ops', expect.any(Error));
    expect(store.channel('c1').has('a:d#1')).toBe(true);
    db.fail = false;
    expect(await store.add('c1', [op('a:d', 2)]).saved).toBe(true);
  });

  it('forgets everything and stops notifying once closed', async () => {
    const store = await LogStore.open(memoryDatabase());
    const listener = vi.fn();
    store.subscribe(listener);
    store.add('c1', [op('a:d', 1)]);
    store.close();
    await Promise.resolve();
    expect(listener).not.toHaveBeenCalled();
    expect(store.channels()).toEqual([]);
    expect(store.add('c1', [op('a:d', 2)]).added).toEqual([]);
  });
});
