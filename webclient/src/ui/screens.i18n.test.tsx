// Each main screen, rendered in English and in Japanese through the real dictionaries, shows no text
// in the source language: neither in its text nor in the labels assistive technology reads.
import { act } from 'react';
import { afterAll, beforeEach, describe, expect, it } from 'vitest';
import { applyLanguage, hasCyrillic, type Lang } from '../core/i18n/lang';
import { applyReady } from '../gateway/dispatch';
import { App } from './App';
import { CreateServerDialog } from '../community/ui/dialogs';
import { SettingsDialog, type Tab } from './Settings';
import { servicesHarness } from './testServices';

// Requests never settle: every screen shows its waiting or empty state.
const { services, t, wrap } = servicesHarness();
beforeEach(() => services.session.getState().clear());
afterAll(async () => {
  await applyLanguage('ru');
});

const READY = {
  user: { id: 'me', username: 'kai' },
  guilds: [
    {
      id: 'g1',
      name: 'Raid Night',
      owner_id: 'me',
      channels: [
        { id: 'c1', name: 'lobby', type: 'text', position: 0 },
        { id: 'v1', name: 'Squad', type: 'voice', position: 1 },
      ],
    },
  ],
  voice_states: [],
};

function signIn() {
  services.session.getState().setTokens('tok', 'ref');
  services.session.getState().setUser({ id: 'me', username: 'kai' } as never);
  applyReady(services.chat, READY);
}

/** Every text and every label the screen shows that is still in the source language. */
function sourceLanguageLeft(): string[] {
  const left: string[] = [];
  const walker = document.createTreeWalker(t.host, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode())
    if (hasCyrillic(n.nodeValue ?? '') && !n.parentElement?.closest('[data-i18n-skip]'))
      left.push(n.nodeValue!);
  for (const el of t.host.querySelectorAll('*'))
    for (const a of ['title', 'placeholder', 'aria-label', 'alt'])
      if (hasCyrillic(el.getAttribute(a) ?? '')) left.push(`${a}=${el.getAttribute(a)}`);
  return left;
}

async function show(lang: Lang, node: React.ReactNode) {
  await act(async () => await applyLanguage(lang));
  await act(async () => {
    t.root.render(wrap(node));
  });
  // The translator follows the page through mutation records, which arrive after the render.
  await act(async () => await new Promise((r) => setTimeout(r, 0)));
}

const SETTINGS_TABS: Tab[] = [
  'account',
  'voice',
  'security',
  'sessions',
  'privacy',
  'language',
  'notifications',
  'hotkeys',
  'window',
  'assistant',
  'connection',
];

describe.each(['en', 'ja'] as const)('the interface in %s', (lang) => {
  it('sign-in', async () => {
    await show(lang, <App />);
    expect(t.host.querySelector('input')).not.toBeNull();
    expect(sourceLanguageLeft()).toEqual([]);
  });

  it.each([
    ['a text channel', 'c1'],
    ['a voice channel', 'v1'],
  ])('a server with %s', async (_name, channel) => {
    signIn();
    services.chat.getState().selectGuild('g1');
    services.chat.getState().selectChannel(channel);
    await show(lang, <App />);
    expect(t.host.textContent).toContain('Raid Night');
    expect(sourceLanguageLeft()).toEqual([]);
  });

  it('home with friends', async () => {
    signIn();
    services.chat.getState().openHome(null);
    await show(lang, <App />);
    expect(sourceLanguageLeft()).toEqual([]);
  });

  it('creating or joining a server', async () => {
    signIn();
    await show(lang, <CreateServerDialog onClose={() => undefined} />);
    expect(sourceLanguageLeft()).toEqual([]);
    const join = t.host.querySelectorAll<HTMLButtonElement>('[role="tab"]')[1]!;
    await act(async () => join.click());
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    expect(t.host.querySelector('#invite-code')).not.toBeNull();
    expect(sourceLanguageLeft()).toEqual([]);
  });

  it.each(SETTINGS_TABS)('settings: %s', async (tab) => {
    signIn();
    await show(lang, <SettingsDialog onClose={() => undefined} initialTab={tab} />);
    expect(t.host.querySelector('[role="tabpanel"]')).not.toBeNull();
    expect(sourceLanguageLeft()).toEqual([]);
  });
});
