import { describe, expect, it } from 'vitest';
import en from './en';
import he from './he';
import ja from './ja';
import zh from './zh';
import { compileDictionary, translateText } from './lang';

const placeholders = (s: string) => [...s.matchAll(/\{(\d+)\}/g)].map((m) => m[1]).sort();

describe.each([
  ['en', en],
  ['ja', ja],
  ['he', he],
  ['zh', zh],
])('%s dictionary', (_lang, dict) => {
  it('covers the same texts as English and keeps every placeholder', () => {
    expect(Object.keys(dict).sort()).toEqual(Object.keys(en).sort());
    for (const [key, value] of Object.entries(dict)) {
      expect(placeholders(value), key).toEqual(placeholders(key));
      expect(value.trim(), key).not.toBe('');
    }
  });

  it('translates a notice with a server name', () => {
    const out = translateText('Вы вступили на сервер «Gamers»', compileDictionary(dict));
    expect(out).toContain('Gamers');
    expect(out).not.toMatch(/[\u0400-\u04FF]/);
  });
});
