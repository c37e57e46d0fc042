import { describe, expect, it } from 'vitest';
import { batches, vectorFrom } from './sync';
import type { Operation } from './types';

const op = (s: number, text = ''): Operation => ({
  id: `u:d#${s}`,
  o: 'u:d',
  s,
  ch: 'c',
  a: 'u',
  ts: s,
  k: 'msg',
  m: `m${s}`,
  text,
});
const sizes = (list: Operation[][]) => list.map((b) => b.length);

describe('sync batches', () => {
  it.each([
    ['nothing', [], []],
    ['a count bound of 200', Array.from({ length: 401 }, (_, i) => op(i + 1)), [200, 200, 1]],
    // each op is ~10,070 characters: four fit into 48,000 with their commas and brackets, five do not
    [
      'a character bound of 48,000',
      Array.from({ length: 9 }, (_, i) => op(i + 1, 'x'.repeat(10_000))),
      [4, 4, 1],
    ],
    ['an operation larger than the bound alone', [op(1), op(2, 'y'.repeat(60_000)), op(3)], [1, 1, 1]],
  ])('%s', (_name, ops, expected) => {
    const out = batches(ops);
    expect(sizes(out)).toEqual(expected);
    expect(out.flat()).toEqual(ops);
    for (const b of out) if (b.length > 1) expect(JSON.stringify(b).length).toBeLessThanOrEqual(48_000);
  });

  it('fills a batch right up to the character bound', () => {
    const one = JSON.stringify(op(1, 'z')).length;
    const text = 'z'.repeat(Math.floor((48_000 - 2 - 1) / 2) - one + 1);
    const pair = [op(1, text), op(2, text)];
    expect(JSON.stringify(pair).length).toBeLessThanOrEqual(48_000);
    expect(sizes(batches(pair))).toEqual([2]);
    expect(sizes(batches([op(1, `${text}zz`), op(2, text)]))).toEqual([1, 1]);
  });
});

describe('vectors from peers', () => {
  it.each([
    [
      { 'a:1': 3, 'b:2': 0 },
      { 'a:1': 3, 'b:2': 0 },
    ],
    [{ 'a:1': 2.5, 'b:2': -1, 'c:3': '4', 'd:4': 7 }, { 'd:4': 7 }],
    [null, null],
    [[1, 2], null],
    ['x', null],
  ])('%j -> %j', (input, expected) => {
    expect(vectorFrom(input)).toEqual(expected);
  });
});
