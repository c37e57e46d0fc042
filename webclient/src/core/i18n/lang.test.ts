import { describe, expect, it } from 'vitest';
import { chooseLanguage, compileDictionary, documentLang, PageTranslator, translateText } from './lang';
// eslint-disable-next-line @typescript-eslint/no-restricted-imports -- a test helper of core itself
import { until } from '../until';

describe('language choice', () => {
  it.each([
    ['stored language wins', 'ja', ['en-US'], 'ja'],
    ['unknown stored falls back to browser', 'xx', ['uk-UA', 'en'], 'ru'],
    ['belarusian', null, ['be'], 'ru'],
    ['kazakh', null, ['kk-KZ'], 'ru'],
    ['old hebrew tag', null, ['iw'], 'he'],
    ['chinese', null, ['fr-FR', 'zh-TW'], 'zh'],
    ['english', null, ['de', 'en-GB'], 'en'],
    ['no match', null, ['de', 'fr'], 'en'],
    ['no browser languages', null, [], 'ru'],
  ] as const)('%s', (_n, stored, browser, expected) => {
    expect(chooseLanguage(stored, browser)).toBe(expected);
  });

  it('sets direction and tag', () => {
    expect(documentLang('he')).toEqual({ lang: 'he', dir: 'rtl' });
    expect(documentLang('zh')).toEqual({ lang: 'zh-CN', dir: 'ltr' });
  });
});

const dict = compileDictionary({
  Сервер: 'Server',
  Войти: 'Sign in',
  'Вы вступили на сервер «{0}»': 'You joined «{0}»',
  '{0} отклоняет звонок': '{0} declines the call',
  '{0}: {1}': '{0}: {1}',
  'Участники — {0}': 'Members — {0}',
  'Настройки сервера': 'Server settings',
});

describe('translation', () => {
  it.each([
    ['exact', 'Сервер', 'Server'],
    ['white space kept and collapsed', '  Войти\n ', '  Sign in\n '],
    ['inner white space collapsed', 'Настройки   сервера', 'Server settings'],
    ['placeholder with latin capture', 'Вы вступили на сервер «Gamers»', 'You joined «Gamers»'],
    ['placeholder capture translated', 'Вы вступили на сервер «Сервер»', 'You joined «Server»'],
    ['strong key keeps untranslated cyrillic', 'Вы вступили на сервер «Котики»', 'You joined «Котики»'],
    ['name placeholder', 'Alice отклоняет звонок', 'Alice declines the call'],
    ['numbers', 'Участники — 12', 'Members — 12'],
    ['weak key refuses untranslated cyrillic parts', 'Привет: мир', null],
    ['weak key applies to translatable parts', 'Сервер: Войти', 'Server: Sign in'],
    ['no cyrillic is not looked up', 'Hello', null],
  ])('%s', (_n, input, expected) => {
    expect(translateText(input, dict)).toBe(expected);
  });

  it('translates the page, follows changes and retranslates from the source', async () => {
    document.body.innerHTML =
      '<div id="a">Сервер</div><input id="i" placeholder="Войти"><code>Сервер</code><div data-i18n-skip>Сервер</div>';
    const t = new PageTranslator(document.body);
    t.setDictionary(dict);
    expect(document.getElementById('a')!.textContent).toBe('Server');
    expect(document.getElementById('i')!.getAttribute('placeholder')).toBe('Sign in');
    expect(document.querySelector('code')!.textContent).toBe('Сервер');
    expect(document.querySelector('[data-i18n-skip]')!.textContent).toBe('Сервер');
    const added = document.createElement('span');
    added.textContent = 'Войти';
    document.body.appendChild(added);
    await until(() => expect(added.textContent).toBe('Sign in'));
    t.setDictionary(null);
    expect(document.getElementById('a')!.textContent).toBe('Сервер');
    t.dispose();
  });
});
