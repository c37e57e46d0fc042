// Every refusal code the service can send has a text of the client's own, with the same parts, in
// every language. The service keeps all its reasons in one catalogue; this reads it.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import en from '../core/i18n/en';
import he from '../core/i18n/he';
import ja from '../core/i18n/ja';
import { compileDictionary, hasCyrillic, translateText } from '../core/i18n/lang';
import zh from '../core/i18n/zh';
import { SERVICE_ERROR_TEXTS } from './errors';

// Vitest runs in the client's folder, beside the service's.
const catalogue = readFileSync(resolve(process.cwd(), '..', 'service/src/util/reasons.h'), 'utf8');
const service = new Map(
  [...catalogue.matchAll(/^\s*X\((\w+), "((?:[^"\\]|\\.)*)"\)/gm)].map((m) => [m[1]!, m[2]!]),
);
const parts = (s: string) => [...new Set([...s.matchAll(/\{(\d+)\}/g)].map((m) => m[1]))].sort();

describe('service refusal codes', () => {
  it('reads the service catalogue', () => {
    expect(service.size).toBeGreaterThan(100);
    expect(service.get('invite_invalid')).toBe('Приглашение недействительно');
  });

  it('gives every code the service sends a text of its own, and lists no code the service lacks', () => {
    expect([...service.keys()].filter((c) => !Object.hasOwn(SERVICE_ERROR_TEXTS, c))).toEqual([]);
    expect(Object.keys(SERVICE_ERROR_TEXTS).filter((c) => !service.has(c))).toEqual([]);
  });

  it('fills in the same parts the service does', () => {
    const differ = [...service].filter(([code, text]) => {
      const own = SERVICE_ERROR_TEXTS[code];
      return own !== undefined && parts(own).join() !== parts(text).join();
    });
    expect(differ).toEqual([]);
  });

  it.each([
    ['en', en],
    ['ja', ja],
    ['he', he],
    ['zh', zh],
  ])('says every refusal in %s', (_lang, dict) => {
    const compiled = compileDictionary(dict);
    const untranslated = Object.entries(SERVICE_ERROR_TEXTS).filter(
      ([, text]) => hasCyrillic(text) && translateText(text, compiled) === null,
    );
    expect(untranslated.map(([code, text]) => `${code}: ${text}`)).toEqual([]);
  });
});
