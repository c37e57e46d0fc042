import { describe, expect, it } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { ANSWER_EDIT_MS, ThrottledWriter, assistantContext, assistantQuestion } from './assistant';
import type { Operation } from './types';

describe('the assistant prefix', () => {
  it.each([
    ['!corvin как дела?', 'как дела?'],
    ['  !Corvin   привет ', 'привет'],
    ['!corvin', ''],
    ['спроси !corvin', null],
    ['corvin?', null],
  ])('%j -> %j', (text, question) => {
    expect(assistantQuestion(text)).toBe(question);
  });

  it('gives the latest messages with text as context, oldest first', () => {
    const ops = [
      { k: 'msg', a: 'u1', text: 'one' },
      { k: 'react', a: 'u2', emoji: '👍' },
      { k: 'msg', a: 'u2', nm: 'Hook', text: 'two' },
      { k: 'msg', a: 'u3', text: ' ' },
      { k: 'msg', a: 'u1', text: 'three' },
    ] as Operation[];
    expect(assistantContext(ops, 2)).toBe('Hook: two\nu1: three');
  });
});

function writer() {
  const clock = new FakeClock();
  const written: string[] = [];
  return {
    clock,
    written,
    w: new ThrottledWriter(
      clock,
      () => clock.now,
      (t) => written.push(t),
    ),
  };
}

describe('the growing answer', () => {
  it('is written at most every 250 ms, always with its latest text, and finishes at once', () => {
    const { clock, written, w } = writer();
    w.update('a');
    w.update('ab');
    clock.advance(ANSWER_EDIT_MS - 1);
    w.update('abc');
    expect(written).toEqual(['a']);
    clock.advance(1);
    expect(written).toEqual(['a', 'abc']);
    clock.advance(1000);
    w.update('abcd');
    expect(written).toEqual(['a', 'abc', 'abcd']);
    w.update('abcde');
    w.finish('abcdef');
    clock.advance(1000);
    expect(written).toEqual(['a', 'abc', 'abcd', 'abcdef']);
    expect(clock.pending).toBe(0);
  });

  it('does not write the same text twice', () => {
    const { written, w } = writer();
    w.update('done');
    w.finish('done');
    expect(written).toEqual(['done']);
  });
});
