import { describe, expect, it } from 'vitest';
import { countUnread, localReadPointers, mentions } from './unread';
import type { Operation } from './types';

let seq = 0;
const msg = (fields: Partial<Operation>): Operation => {
  seq++;
  return {
    id: `x:d#${seq}`,
    o: 'x:d',
    s: seq,
    ch: 'c',
    a: 'bob',
    ts: 1000,
    k: 'msg',
    m: `m${seq}`,
    text: 'hi',
    ...fields,
  };
};
const ctx = { me: 'me', readAt: 500, ownLatest: 0, mine: new Set(['my-msg']) };

describe('unread counting', () => {
  it.each([
    ['a message of another newer than the read pointer', msg({}), 1],
    ['the user’s own message', msg({ a: 'me' }), 0],
    ['a message at the read pointer', msg({ ts: 500 }), 0],
    ['a reaction', msg({ k: 'react' }), 0],
    ['a local assistant answer', msg({ a: 'corvin', local: true }), 0],
  ])('%s counts %i', (_name, op, count) => {
    expect(countUnread([op], ctx).count).toBe(count);
  });

  it('counts nothing older than the user’s own latest post', () => {
    expect(countUnread([msg({ ts: 900 }), msg({ ts: 1100 })], { ...ctx, ownLatest: 1000 }).count).toBe(1);
  });

  it('answers the newest counted message and whether it mentions the user', () => {
    const out = countUnread([msg({ ts: 3000, text: '<@me>' }), msg({ ts: 2000 })], ctx);
    expect([out.count, out.mentions, out.newest?.ts, out.newestMentions]).toEqual([2, 1, 3000, true]);
  });

  it.each([
    ['<@me> look', true],
    ['<@!me>', true],
    ['<@meh>', false],
    ['@everyone', true],
    ['hi @here!', true],
    ['mail@everyone.com', false],
    ['@hereafter', false],
    ['plain', false],
  ])('mention in %j: %s', (text, expected) => {
    expect(mentions(msg({ text }), 'me', new Set())).toBe(expected);
  });

  it('a reply to one of the user’s messages is a mention', () => {
    expect(mentions(msg({ reply: 'my-msg' }), 'me', ctx.mine)).toBe(true);
    expect(mentions(msg({ reply: 'other' }), 'me', ctx.mine)).toBe(false);
  });
});

describe('read pointers in local storage', () => {
  it('keeps per user and channel only forward moves, and survives a corrupt record', () => {
    localStorage.clear();
    const p = localReadPointers('u1', localStorage);
    p.set('c', 50);
    p.set('c', 40);
    expect(localReadPointers('u1', localStorage).get('c')).toBe(50);
    expect(localReadPointers('u2', localStorage).get('c')).toBe(0);
    expect(JSON.parse(localStorage.getItem('ct-read:u1')!)).toEqual({ c: 50 });
    localStorage.setItem('ct-read:u3', '{not json');
    const broken = localReadPointers('u3', localStorage);
    expect(broken.get('c')).toBe(0);
    broken.set('c', 7);
    expect(localReadPointers('u3', localStorage).get('c')).toBe(7);
  });
});
