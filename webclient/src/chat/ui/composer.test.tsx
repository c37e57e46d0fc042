// The composer and the home view against a recording service.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';

import type { ApiClient } from '../../api/client';
import { FakeClock } from '../../core/fakeClock';
import { MainScreen } from '../../ui/MainScreen';
import type { Attachment } from '../types';
import { Composer } from './Composer';
import { openDirect } from './directs';
import { chatHarness, click, key, message, typeInto } from './fixtures';
import { TYPING_EVERY_MS } from './typingNotice';

const { h, render, q, all } = chatHarness();

/** A paste or drop event carrying files the way the browser hands them over. */
const withFiles = (type: 'paste' | 'drop', files: File[]) => {
  const ev = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(ev, type === 'paste' ? 'clipboardData' : 'dataTransfer', { value: { files } });
  return ev;
};
const attachment = (f: File): Attachment => ({
  id: f.name,
  hash: `h-${f.name}`,
  filename: f.name,
  content_type: f.type,
  size_bytes: f.size,
  url: `p2p:h-${f.name}`,
});
const box = () => q<HTMLTextAreaElement>('[data-testid="composer"]')!;

describe('composer', () => {
  it('sends on Enter with the reply, breaks the line on Shift+Enter, and clears after sending', () => {
    const onCancelReply = vi.fn();
    const reply = message('r1', { content: 'вопрос' });
    render(
      <Composer channel="c1" placeholder="…" reply={reply} replyName="Анна" onCancelReply={onCancelReply} />,
    );
    expect(q('[data-testid="reply-chip"]')!.textContent).toContain('В ответ Анна');
    typeInto(box(), 'ответ');
    key(box(), { key: 'Enter', shiftKey: true });
    expect(h.service.send).not.toHaveBeenCalled();
    key(box(), { key: 'Enter' });
    expect(h.service.send).toHaveBeenCalledWith('c1', 'ответ', { reply: 'r1' });
    expect(onCancelReply).toHaveBeenCalled();
    expect(box().value).toBe('');
    key(box(), { key: 'Enter' });
    expect(h.service.send).toHaveBeenCalledTimes(1);
  });

  it('keeps the text and shows why when sending fails', async () => {
    h.service.send.mockRejectedValueOnce(new Error('Нет связи'));
    render(<Composer channel="c1" placeholder="…" />);
    typeInto(box(), 'важное');
    await act(async () => key(box(), { key: 'Enter' }));
    expect(box().value).toBe('важное');
    expect(q('[data-testid="composer-notice"]')!.textContent).toContain('Нет связи');
  });

  it('attaches pasted, dropped and picked files, removes one, and sends the rest', async () => {
    h.service.attach.mockImplementation((f) => Promise.resolve(attachment(f)));
    render(<Composer channel="c1" placeholder="…" />);
    const [a, b, c] = ['a.png', 'b.txt', 'c.zip'].map((n) => new File(['xyz'], n, { type: 'text/plain' }));
    await act(async () => box().dispatchEvent(withFiles('paste', [a!])));
    await act(async () => q('.composer')!.dispatchEvent(withFiles('drop', [b!])));
    const input = q<HTMLInputElement>('[data-testid="composer-file"]')!;
    Object.defineProperty(input, 'files', { value: [c], configurable: true });
    await act(async () => input.dispatchEvent(new Event('change', { bubbles: true })));
    expect(h.service.attach.mock.calls.map(([f]) => f.name)).toEqual(['a.png', 'b.txt', 'c.zip']);
    expect(all('[data-testid="composer-attachment"]').map((e) => e.textContent)).toEqual([
      'a.png3 Б✕',
      'b.txt3 Б✕',
      'c.zip3 Б✕',
    ]);
    click(q('button[aria-label="Убрать b.txt"]'));
    key(box(), { key: 'Enter' });
    expect(h.service.send).toHaveBeenCalledWith('c1', '', { attachments: [attachment(a!), attachment(c!)] });
  });

  it('does not send while a file is still being added, and shows a refusal', async () => {
    let finish: (a: Attachment) => void = () => undefined;
    h.service.attach
      .mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)))
      .mockRejectedValueOnce(new Error('Файл «big.iso» больше 500 МБ'));
    render(<Composer channel="c1" placeholder="…" />);
    const small = new File(['x'], 'small.txt');
    await act(async () => box().dispatchEvent(withFiles('paste', [small, new File(['y'], 'big.iso')])));
    expect(q('[data-testid="composer-notice"]')!.textContent).toContain('Файл «big.iso» больше 500 МБ');
    expect(all('[data-testid="composer-attachment"]')).toHaveLength(1);
    typeInto(box(), 'вот');
    key(box(), { key: 'Enter' });
    expect(h.service.send).not.toHaveBeenCalled();
    await act(async () => finish(attachment(small)));
    key(box(), { key: 'Enter' });
    expect(h.service.send).toHaveBeenCalledWith('c1', 'вот', { attachments: [attachment(small)] });
  });

  it('announces typing at most every three seconds', () => {
    const clock = new FakeClock();
    render(<Composer channel="c1" placeholder="…" clock={clock} />);
    typeInto(box(), 'a');
    typeInto(box(), 'ab');
    clock.advance(TYPING_EVERY_MS - 1);
    typeInto(box(), 'abc');
    expect(h.service.typing).toHaveBeenCalledTimes(1);
    act(() => clock.advance(1));
    typeInto(box(), 'abcd');
    expect(h.service.typing.mock.calls).toEqual([['c1'], ['c1']]);
  });

  it('is disabled with the reason when the user may not post', async () => {
    render(<Composer channel="c1" placeholder="…" disabledReason="У вас нет права писать в этом канале" />);
    expect(box().disabled).toBe(true);
    expect(q('.composer')!.textContent).toContain('У вас нет права писать в этом канале');
    await act(async () => box().dispatchEvent(withFiles('paste', [new File(['x'], 'x.txt')])));
    expect(h.service.attach).not.toHaveBeenCalled();
  });

  it('creates a poll of two to ten options', async () => {
    render(<Composer channel="c1" placeholder="…" />);
    click(q('[data-testid="composer-poll"]'));
    const form = q('[data-testid="poll-dialog"]')!;
    const submit = () => act(async () => form.dispatchEvent(new Event('submit', { bubbles: true })));
    typeInto(q<HTMLInputElement>('#poll-q')!, 'Куда?');
    typeInto(q<HTMLInputElement>('#poll-opt-0')!, 'Кино');
    await submit();
    expect(form.textContent).toContain('Нужно хотя бы два варианта');
    typeInto(q<HTMLInputElement>('#poll-opt-1')!, 'Парк');
    const add = () => all('button').find((b) => b.textContent === 'Добавить вариант');
    while (add()) click(add()!);
    expect(all('[id^="poll-opt-"]')).toHaveLength(10);
    click(q('input[type="checkbox"]'));
    await submit();
    expect(h.service.send).toHaveBeenCalledWith('c1', '', {
      poll: { q: 'Куда?', opts: ['Кино', 'Парк'], multi: true },
    });
    expect(q('[data-testid="poll-dialog"]')).toBeNull();
  });
});

describe('home view and badges', () => {
  const seed = () =>
    act(() => {
      const chat = h.services.chat.getState();
      chat.setGuilds([
        {
          id: 'g1',
          name: 'Кот',
          owner_id: 'me',
          icon_url: null,
          description: '',
          channels: [
            { id: 'c1', guild_id: 'g1', name: 'general', type: 'text', position: 0, is_private: false },
            { id: 'c2', guild_id: 'g1', name: 'memes', type: 'text', position: 1, is_private: false },
          ],
        },
      ]);
      chat.setDms([
        { id: 'd1', type: 'dm', name: '', member_ids: ['me', 'anna'], names: { anna: 'Анна', me: 'Я' } },
        { id: 'd2', type: 'group', name: 'Друзья', member_ids: ['me', 'anna', 'boris'] },
      ]);
      const s = h.store.getState();
      s.addUnread('c1', 2, 0);
      s.addUnread('c2', 3, 1);
      s.addUnread('d1', 4, 0);
      s.addUnread('d2', 1, 1);
    });
  const badge = (el: Element | null) => {
    const b = el?.querySelector<HTMLElement>('[data-testid="unread-badge"]');
    return b ? [b.dataset.count, b.dataset.mentions] : null;
  };

  it('sums unread counts and mentions on servers and the home button, and opens conversations', () => {
    seed();
    render(<MainScreen />);
    expect(badge(q('button.server-btn[title="Кот"]'))).toEqual(['5', '1']);
    expect(badge(q('[data-testid="home-button"]'))).toEqual(['5', '1']);
    const channels = all('.channel');
    expect(channels.map((c) => [c.textContent?.replace(/\d|@/g, ''), badge(c)])).toEqual([
      ['#general', ['2', '0']],
      ['#memes', ['3', '1']],
    ]);
    expect(h.service.open).toHaveBeenLastCalledWith('c1');

    click(q('[data-testid="home-button"]'));
    const dms = all('[data-testid="dm-item"]');
    expect(dms.map((d) => [d.dataset.channelId, d.querySelector('.ch-name')!.textContent, badge(d)])).toEqual(
      [
        ['d1', 'Анна', ['4', '0']],
        ['d2', 'Друзья', ['1', '1']],
      ],
    );
    click(dms[0]!);
    expect(h.service.open).toHaveBeenLastCalledWith('d1');
    expect(q('main h2')!.textContent).toBe('@ Анна');
    act(() => h.store.getState().markRead('d1'));
    expect(badge(q('[data-testid="dm-item"]'))).toBeNull();
    expect(badge(q('[data-testid="home-button"]'))).toEqual(['1', '1']);

    click(q('button.server-btn[title="Кот"]'));
    expect(q('[data-testid="dm-item"]')).toBeNull();
    expect(h.services.chat.getState().home).toBe(false);
  });

  it('opens the known conversation with a member, or the one the service opens', async () => {
    const post = vi.fn(() =>
      Promise.resolve({
        id: 'd9',
        type: 'dm',
        name: null,
        member_ids: ['me', 'boris'],
        members: [{ id: 'boris', username: 'boris', display_name: 'Борис' }],
      }),
    );
    const client = { api: { post } } as unknown as ApiClient;
    act(() =>
      h.services.chat.getState().setDms([{ id: 'd1', type: 'dm', name: '', member_ids: ['me', 'anna'] }]),
    );
    expect(await openDirect(client, h.services.chat, 'anna')).toBe('d1');
    expect(post).not.toHaveBeenCalled();
    expect(await openDirect(client, h.services.chat, 'boris')).toBe('d9');
    expect(post).toHaveBeenCalledWith('/api/v1/dms', { user_id: 'boris' });
    const s = h.services.chat.getState();
    expect([s.home, s.selectedDmId, s.dms.find((d) => d.id === 'd9')?.names]).toEqual([
      true,
      'd9',
      { boris: 'Борис' },
    ]);
    post.mockResolvedValueOnce('nonsense' as never);
    await expect(openDirect(client, h.services.chat, 'vera')).rejects.toThrow('Не удалось открыть беседу');
  });
});
