import { describe, expect, it, vi } from 'vitest';
import { OrderedDelivery } from './channel_order';

type Step = ['msg', number, string] | ['end', number];

const cases: { name: string; steps: Step[]; delivered: string[]; released: boolean }[] = [
  {
    name: 'in order',
    steps: [
      ['msg', 0, 'a'],
      ['msg', 1, 'b'],
      ['end', 2],
    ],
    delivered: ['a', 'b'],
    released: true,
  },
  {
    name: 'out of order is held back',
    steps: [
      ['msg', 2, 'c'],
      ['msg', 0, 'a'],
      ['msg', 1, 'b'],
      ['end', 3],
    ],
    delivered: ['a', 'b', 'c'],
    released: true,
  },
  {
    name: 'end mark before the last message',
    steps: [
      ['msg', 0, 'a'],
      ['end', 3],
      ['msg', 2, 'c'],
      ['msg', 1, 'b'],
    ],
    delivered: ['a', 'b', 'c'],
    released: true,
  },
  {
    name: 'gap never filled',
    steps: [
      ['msg', 1, 'b'],
      ['end', 2],
    ],
    delivered: [],
    released: false,
  },
  {
    name: 'duplicates are dropped',
    steps: [
      ['msg', 0, 'a'],
      ['msg', 0, 'x'],
      ['end', 1],
    ],
    delivered: ['a'],
    released: true,
  },
  {
    name: 'messages after the end mark are dropped',
    steps: [
      ['end', 0],
      ['msg', 0, 'late'],
    ],
    delivered: [],
    released: true,
  },
  {
    name: 'beyond the end count',
    steps: [
      ['end', 1],
      ['msg', 1, 'x'],
      ['msg', 0, 'a'],
    ],
    delivered: ['a'],
    released: true,
  },
];

describe('OrderedDelivery', () => {
  it.each(cases)('$name', ({ steps, delivered, released }) => {
    const got: string[] = [];
    let releases = 0;
    const d = new OrderedDelivery<string>(
      (m) => got.push(m),
      () => (releases += 1),
    );
    for (const s of steps) {
      if (s[0] === 'msg') d.push(s[1], s[2]);
      else d.end(s[1]);
    }
    expect(got).toEqual(delivered);
    expect(releases).toBe(released ? 1 : 0);
    expect(d.isReleased).toBe(released);
  });

  it('keeps delivering after a handler throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const got: number[] = [];
    const d = new OrderedDelivery<number>(
      (m) => {
        got.push(m);
        if (m === 0) throw new Error('boom');
      },
      () => undefined,
    );
    d.push(1, 1);
    d.push(0, 0);
    expect(got).toEqual([0, 1]);
  });
});
