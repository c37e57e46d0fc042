import { describe, expect, it } from 'vitest';
import { buildRows, fileSize, repliesLabel, typingText, type Row } from './format';
import { entries, message, MIN, NOON } from './fixtures';
import { layout, rowAt, visibleRange } from './windowing';

const shape = (rows: Row[]) =>
  rows.map((r) =>
    r.kind === 'day' ? r.label : r.kind === 'pin' ? `pin ${r.messageId}` : `${r.key}${r.head ? '*' : ''}`,
  );

describe('message rows', () => {
  it('groups an author within seven minutes and starts a new group on a new day, author, reply or pin', () => {
    const day2 = new Date(2026, 11, 16, 9, 0).getTime();
    const list = entries([
      message('a', { at: NOON }),
      message('b', { at: NOON + 7 * MIN }), // exactly seven minutes: same group
      message('c', { at: NOON + 15 * MIN }), // more than seven: new header
      message('d', { at: NOON + 16 * MIN, author_id: 'boris' }),
      message('e', { at: NOON + 17 * MIN, author_id: 'boris', reply_to_id: 'a' }),
    ]);
    list.push({ kind: 'pin-notice', id: 'p1', by: 'boris', message_id: 'a', at: NOON + 18 * MIN });
    list.push({ kind: 'message', message: message('f', { at: NOON + 19 * MIN, author_id: 'boris' }) });
    list.push({ kind: 'message', message: message('g', { at: day2, author_id: 'boris' }) });
    expect(shape(buildRows(list))).toEqual([
      '15 декабря 2026 г.',
      'a*',
      'b',
      'c*',
      'd*',
      'e*',
      'pin a',
      'f*',
      '16 декабря 2026 г.',
      'g*',
    ]);
  });

  it('names who is typing', () => {
    expect(
      [[], ['Анна'], ['Анна', 'Борис'], ['Анна', 'Борис', 'Вера']].map((names) => typingText(names)),
    ).toEqual(['', 'Анна печатает…', 'Анна и Борис печатают…', 'Несколько человек печатают…']);
  });

  it('declines the reply count and sizes files', () => {
    expect([1, 2, 5, 11, 12, 21, 22, 25, 111].map(repliesLabel)).toEqual([
      '1 ответ',
      '2 ответа',
      '5 ответов',
      '11 ответов',
      '12 ответов',
      '21 ответ',
      '22 ответа',
      '25 ответов',
      '111 ответов',
    ]);
    expect([0, 1023, 1536, 5 * 1024 * 1024].map(fileSize)).toEqual(['0 Б', '1023 Б', '1,5 КБ', '5 МБ']);
  });
});

describe('windowing', () => {
  const keys = Array.from({ length: 100 }, (_, i) => `k${i}`);

  it('uses measured heights where known and estimates elsewhere', () => {
    const l = layout(keys, new Map([['k1', 50]]), () => 10);
    expect(l.offsets.slice(0, 4)).toEqual([0, 10, 60, 70]);
    expect(l.offsets[100]).toBe(1040);
    expect([0, 9, 10, 59, 60, 5000].map((y) => rowAt(l, y))).toEqual([0, 0, 1, 1, 2, 99]);
  });

  it('renders the rows meeting the viewport plus overscan', () => {
    const l = layout(keys, new Map(), () => 10);
    expect(visibleRange(l, 0, 100, 0)).toEqual([0, 11]);
    expect(visibleRange(l, 500, 100, 50)).toEqual([45, 66]);
    expect(visibleRange(l, 990, 100, 50)).toEqual([94, 100]);
    expect(
      visibleRange(
        layout([], new Map(), () => 10),
        0,
        100,
        50,
      ),
    ).toEqual([0, 0]);
  });
});
