// The server dialogs keep what the user typed: focus starts in the field, a refused invite stays in
// the dialog with its reason, and copying says whether it worked.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { servicesHarness } from '../../ui/testServices';
import { CreateServerDialog, InviteDialog } from './dialogs';
import { applyLanguage } from '../../core/i18n/lang';

// Requests a test does not answer itself never settle.
const { services, t, wrap: withServices } = servicesHarness();
beforeEach(() => services.session.getState().setTokens('tok', 'ref'));

function answer(status: number, body: unknown) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('create or join a server', () => {
  it('puts the focus in the name field, not on the tabs', () => {
    act(() => t.root.render(withServices(<CreateServerDialog onClose={() => undefined} />)));
    expect(document.activeElement).toBe(t.host.querySelector('#guild-name'));
  });

  it('keeps the dialog, the typed code and an inline error when the invite is refused', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => answer(404, { detail: 'Приглашение недействительно' })),
    );
    const onClose = vi.fn();
    act(() => t.root.render(withServices(<CreateServerDialog onClose={onClose} />)));
    const joinTab = [...t.host.querySelectorAll('[role="tab"]')].at(1) as HTMLButtonElement;
    act(() => joinTab.click());
    const input = t.host.querySelector<HTMLInputElement>('#invite-code')!;
    expect(document.activeElement).toBe(input);
    act(() => type(input, 'WRONG1'));
    act(() => t.host.querySelector('form')!.requestSubmit());
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(t.host.querySelector<HTMLInputElement>('#invite-code')!.value).toBe('WRONG1');
    expect(t.host.querySelector('[role="alert"]')?.textContent).toBe('Приглашение не найдено');
    expect(document.activeElement).toBe(t.host.querySelector('#invite-code'));
    // The reason is said once, in the dialog, not again as a notice behind it.
    expect(services.chat.getState().notices).toEqual([]);
  });
});

describe('a new server', () => {
  afterEach(async () => await applyLanguage('ru'));

  it.each([
    ['ru', 'общий', 'Голосовой'],
    ['en', 'general', 'Voice'],
  ] as const)('in %s asks for its first channels in that language', async (lang, text, voice) => {
    await applyLanguage(lang, async () => ({ общий: 'general', Голосовой: 'Voice' }));
    const bodies: unknown[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (_url: string, init?: RequestInit) => {
        bodies.push(JSON.parse(String(init?.body ?? 'null')));
        return answer(400, { detail: 'stop here' });
      }),
    );
    act(() => t.root.render(withServices(<CreateServerDialog onClose={() => undefined} />)));
    act(() => type(t.host.querySelector<HTMLInputElement>('#guild-name')!, 'Gamers'));
    act(() => t.host.querySelector('form')!.requestSubmit());
    await settle();
    expect(bodies).toEqual([{ name: 'Gamers', text_channel: text, voice_channel: voice }]);
  });
});

describe('invite dialog copy', () => {
  beforeEach(() => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => answer(200, { code: 'ABCD1234' })),
    );
    services.chat.getState().upsertGuild({ id: 'g1', name: 'Guild', owner_id: 'x', channels: [] } as never);
    services.chat.getState().selectGuild('g1');
  });

  it.each([
    ['copied', () => Promise.resolve(), 'Скопировано', null],
    [
      'refused',
      () => Promise.reject(new DOMException('denied', 'NotAllowedError')),
      'Копировать',
      'Не удалось скопировать: буфер обмена недоступен. Выделите текст и скопируйте вручную.',
    ],
  ])('says whether the code was %s', async (_name, write, label, error) => {
    const writeText = vi.fn(write);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    act(() => t.root.render(withServices(<InviteDialog onClose={() => undefined} />)));
    await settle();
    const copy = [...t.host.querySelectorAll('button')].find((b) => b.textContent === 'Копировать')!;
    act(() => copy.click());
    await settle();
    expect(writeText).toHaveBeenCalledWith('ABCD1234');
    expect(copy.textContent).toBe(label);
    expect(t.host.querySelector('[role="alert"]')?.textContent ?? null).toBe(error);
  });
});
