import { describe, expect, it } from 'vitest';
import { clipNotice, parseMeta, PointerPingPolicy } from './sideChannel';

describe('side channel messages', () => {
  it.each([
    ['{"type":"media","screen":"s1","camera":null}', { type: 'media', screen: 's1', camera: null }],
    ['{"type":"media"}', { type: 'media', screen: null, camera: null }],
    ['{"type":"media","screen":5}', null],
    ['{"type":"ptrcfg","off":true}', { type: 'ptrcfg', off: true }],
    ['{"type":"speak","speaking":false}', { type: 'speak', speaking: false }],
    ['{"type":"speak","speaking":"yes"}', null],
    ['{"type":"meme","id":"lol"}', { type: 'meme', id: 'lol' }],
    ['{"type":"clip","state":"saved"}', { type: 'clip', state: 'saved' }],
    ['{"type":"clip","state":"maybe"}', null],
    ['{"type":"ptr","to":"u","x":1.5,"y":-2}', { type: 'ptr', to: 'u', x: 1, y: 0 }],
    ['{"type":"ptr","to":"u","x":"1","y":0}', null],
    ['{"type":"relay","on":true}', { type: 'relay', on: true }],
    ['{"type":"nope"}', null],
    ['not json', null],
    ['[1]', null],
    ['null', null],
  ])('%s', (raw, expected) => {
    expect(parseMeta(raw)).toEqual(expected);
  });

  it('clip notices', () => {
    expect(clipNotice('Ира', 'on')).toBe('Ира включил(а) запись клипов');
    expect(clipNotice('Ира', 'off')).toBe('Ира выключил(а) запись клипов');
    expect(clipNotice('Ира', 'saved')).toBe('Ира сохранил(а) клип разговора');
  });
});

describe('pointer pings and memes', () => {
  it('sends at most 4 pings per 2 s, rounds to 4 decimals, never to self or a refusing peer', () => {
    const p = new PointerPingPolicy();
    expect(p.outgoingPing('me', 'me', 0.5, 0.5, false, 0)).toBeNull();
    expect(p.outgoingPing('me', 'u', 0.5, 0.5, true, 0)).toBeNull();
    expect(p.outgoingPing('me', 'u', 0.123456, 1.7, false, 0)).toEqual({
      type: 'ptr',
      to: 'u',
      x: 0.1235,
      y: 1,
    });
    for (let i = 1; i < 4; i++) expect(p.outgoingPing('me', 'u', 0, 0, false, i * 100)).not.toBeNull();
    expect(p.outgoingPing('me', 'u', 0, 0, false, 1999)).toBeNull();
    expect(p.outgoingPing('me', 'u', 0, 0, false, 2000)).not.toBeNull();
  });

  it('accepts at most 4 pings per 2 s per sender, for the user only while sharing with pings allowed', () => {
    const p = new PointerPingPolicy();
    const ping = (to: string) => ({ type: 'ptr' as const, to, x: 0, y: 0 });
    expect(p.acceptPing('a', ping('a'), 'me', true, true, 0)).toBe(false);
    expect(p.acceptPing('a', ping('me'), 'me', false, true, 0)).toBe(false);
    expect(p.acceptPing('a', ping('me'), 'me', true, false, 0)).toBe(false);
    for (let i = 0; i < 4; i++) expect(p.acceptPing('a', ping('me'), 'me', true, true, i)).toBe(true);
    expect(p.acceptPing('a', ping('me'), 'me', true, true, 10)).toBe(false);
    expect(p.acceptPing('b', ping('c'), 'me', false, false, 10)).toBe(true);
  });

  it('one meme per 2 s', () => {
    const p = new PointerPingPolicy();
    expect(p.allowMeme(0)).toBe(true);
    expect(p.allowMeme(1999)).toBe(false);
    expect(p.allowMeme(2000)).toBe(true);
  });
});
