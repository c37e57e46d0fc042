import { describe, expect, it } from 'vitest';
import { deliveryOf } from './delivery';
import type { DeliveryMarks } from './ports';
import type { Operation } from './types';

const ME = 'me:d1';
const op = (s: number, extra: Partial<Operation> = {}): Operation => ({
  id: `${ME}#${s}`,
  o: ME,
  s,
  ch: 'c1',
  a: 'me',
  ts: s,
  k: 'msg',
  m: `m${s}`,
  ...extra,
});
const marks: DeliveryMarks = {
  delivered: { c1: 3 },
  mailQueued: { c1: 5 },
  failed: { c1: new Set([5, 6, 7]), c2: new Set([1]) },
};

describe('delivery of own operations', () => {
  it.each([
    ['acknowledged by a peer', op(3), 'delivered'],
    ['handed to the mailbox (a failure on an earlier try no longer counts)', op(5), 'mailQueued'],
    ['the mailbox attempt failed', op(6), 'sendFailed'],
    ['not yet anywhere', op(8), 'pending'],
    ['failed in another channel only', op(6, { ch: 'c3' }), 'pending'],
    ['failed in its own channel without other marks', op(1, { ch: 'c2' }), 'sendFailed'],
    ["another device's operation", op(9, { o: 'me:d2', id: 'me:d2#9' }), 'delivered'],
    ['a local operation', op(9, { local: true }), 'delivered'],
  ])('%s', (_name, o, state) => {
    expect(deliveryOf(o, ME, marks)).toBe(state);
  });
});
