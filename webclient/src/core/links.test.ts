import { describe, expect, it } from 'vitest';
import { inviteJoinError, parseIncomingLink, recordAttribution, SIGNUP_SRC_KEY } from './links';
import { memoryStore } from './storage';

const id = '123e4567-e89b-12d3-a456-426614174000';

describe('incoming links', () => {
  it.each([
    ['qr in hash', `https://tide.example/#qr-login/${id}`, { kind: 'qr', id }],
    ['qr path', `https://tide.example/qr-login/${id}`, { kind: 'qr', id }],
    ['qr prefix', `qr-login/${id}`, { kind: 'qr', id }],
    ['qr scheme', `corvintide://qr-login/${id}`, { kind: 'qr', id }],
    ['qr with bad id', 'corvintide://qr-login/nope', null],
    ['template', 'https://tide.example/template/Ab12cd', { kind: 'template', code: 'Ab12cd' }],
    ['template code too short', 'https://tide.example/template/ab', null],
    ['invite scheme', 'corvintide://invite/abcd1234', { kind: 'invite', code: 'ABCD1234' }],
    ['invite path', 'https://tide.example/invite/xyz9', { kind: 'invite', code: 'XYZ9' }],
    ['bare code', 'q1w2e3', { kind: 'invite', code: 'Q1W2E3' }],
    ['too long', 'a'.repeat(17), null],
    ['other characters', 'ab-cd', null],
  ])('%s', (_n, input, expected) => {
    expect(parseIncomingLink(input)).toEqual(expected);
  });
});

describe('attribution', () => {
  it.each([
    ['?utm_source=vk&utm_campaign=winter', 'utm_source=vk:winter'],
    ['?utm_source=vk', 'utm_source=vk'],
    ['?ref=friend42', 'ref=friend42'],
    [`?utm_source=${'s'.repeat(100)}`, `utm_source=${'s'.repeat(53)}`],
  ])('%s', (search, expected) => {
    const s = memoryStore();
    recordAttribution(search, s);
    expect(s.getItem(SIGNUP_SRC_KEY)).toBe(expected);
  });

  it('never overwrites the first one', () => {
    const s = memoryStore({ [SIGNUP_SRC_KEY]: 'ref=first' });
    recordAttribution('?ref=second', s);
    expect(s.getItem(SIGNUP_SRC_KEY)).toBe('ref=first');
  });

  it.each([
    [404, 'anything', 'Приглашение не найдено'],
    [403, 'Вы заблокированы', 'Вы заблокированы'],
    [500, 'HTTP 500', 'Не удалось вступить по приглашению'],
    [undefined, undefined, 'Не удалось вступить по приглашению'],
  ])('join error %s', (status, message, expected) => {
    expect(inviteJoinError(status, message)).toBe(expected);
  });
});
