import { describe, expect, it } from 'vitest';
import en from './en';
import he from './he';
import ja from './ja';
import zh from './zh';
import { compileDictionary, translateText } from './lang';
import { resolve } from 'node:path';
import { sourceTexts } from './sourceTexts';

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

// Texts in the source that never reach the screen: values the service or another program reads,
// patterns and masks. Everything else written in the source language must be in every dictionary.
const NOT_SHOWN: Record<string, string[]> = {
  // recognises the service's teapot texts
  'api/errors.ts': ['чайник'],
  // the question as the local model reads it
  'assistant/localAssistant.ts': ['{0} Вопрос: {1}'],
  // the mask of secrets in the diagnostic log
  'boot/diag.ts': ['[скрыто]'],
  // a comment in the tunnel configuration file
  'lan/room.ts': ['# Corvin Tide LAN-комната «{0}» — {1}'],
  // word and link patterns of auto-moderation
  'perms/automod.ts': [
    'е',
    'ru|com|net|org|io|gg|me|xyz|su|tv|ly|co|info|biz|dev|app|online|site|store|top|рф',
  ],
};

describe('dictionary coverage', () => {
  // Vitest runs in the client's folder.
  const root = resolve(process.cwd(), 'src');
  const texts = sourceTexts(
    root,
    (path) => path.includes('/core/i18n') || path.includes('/testing') || path.includes('/worklets'),
  ).filter((t) => !NOT_SHOWN[t.where.split(':')[0]!]?.includes(t.text));

  it('finds the interface texts of the source', () => {
    expect(texts.length).toBeGreaterThan(500);
    expect(texts.map((t) => t.text)).toContain('Создать сервер');
  });

  it.each([
    ['en', en],
    ['ja', ja],
    ['he', he],
    ['zh', zh],
  ])('%s translates every interface text of the source', (_lang, dict) => {
    const compiled = compileDictionary(dict);
    const missing = texts.filter((t) => translateText(t.text, compiled) === null);
    expect(missing.map((t) => `${t.where} ${t.text}`)).toEqual([]);
  });
});
