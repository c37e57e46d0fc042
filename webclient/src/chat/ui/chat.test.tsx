// The chat screens against a recording service and a prepared store.
import { act } from 'react';
import { describe, expect, it } from 'vitest';

import { emptyChannelView, type ChannelView } from '../store';
import type { Attachment, ChannelEntry, DerivedMessage } from '../types';
import { ChatView } from './ChatView';
import { chatHarness, click, entries, key, message, MIN, NOON, typeInto } from './fixtures';
import { buildRows } from './format';
import { estimateRow } from './MessageList';
import { layout, totalHeight } from './windowing';

const { h, render, q, all } = chatHarness();

const showChannel = (view: Partial<ChannelView>) =>
  act(() => h.store.getState().setChannel('c1', { ...emptyChannelView(), ...view }));

const channel = () => (
  <ChatView channel="c1" guildId={null} title="#general" placeholder="Написать в #general" />
);

const msgEl = (id: string) => q(`[data-testid="message"][data-message-id="${id}"]`);

/** 5,000 messages, two authors taking turns a minute apart. */
const many = (n: number, from = 0) =>
  Array.from({ length: n }, (_, i) =>
    message(`m${from + i}`, { at: NOON + (from + i) * MIN, author_id: (from + i) % 2 ? 'anna' : 'boris' }),
  );

describe('message list', () => {
  it('opens the channel and renders a bounded window of 5,000 messages, pinned to the newest', () => {
    render(channel());
    showChannel({ entries: entries(many(5000)) });
    expect(h.service.open).toHaveBeenCalledWith('c1');
    const shown = all('[data-testid="message"]');
    expect(shown.length).toBeGreaterThan(5);
    expect(shown.length).toBeLessThan(200);
    expect(msgEl('m4999')).not.toBeNull();
    expect(msgEl('m0')).toBeNull();
  });

  it('renders the oldest messages after scrolling to the top, and keeps the reader in place when older ones arrive', () => {
    render(channel());
    const first = many(3000, 2000);
    showChannel({ entries: entries(first) });
    const list = q('[data-testid="message-list"]')!;
    act(() => {
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
    });
    expect(msgEl('m2000')).not.toBeNull();
    expect(msgEl('m4999')).toBeNull();

    act(() => {
      list.scrollTop = 400;
      list.dispatchEvent(new Event('scroll'));
    });
    const older = many(2000, 0);
    showChannel({ entries: entries([...older, ...first]) });
    // Everything added above pushes the same content down by its own height.
    const height = (list: DerivedMessage[]) => {
      const rows = buildRows(entries(list));
      return totalHeight(
        layout(
          rows.map((r) => r.key),
          new Map(),
          (i) => estimateRow(rows[i]!),
        ),
      );
    };
    expect(list.scrollTop).toBe(400 + height([...older, ...first]) - height(first));
    expect(msgEl('m2000')).not.toBeNull();
    expect(msgEl('m0')).toBeNull();
  });

  it('offers a jump to new messages when the reader is further up', () => {
    render(channel());
    const first = many(500);
    showChannel({ entries: entries(first) });
    const list = q('[data-testid="message-list"]')!;
    act(() => {
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
    });
    expect(q('[data-testid="jump-new"]')).toBeNull();
    showChannel({ entries: entries([...first, message('new', { at: NOON + 600 * MIN })]) });
    expect(msgEl('new')).toBeNull();
    click(q('[data-testid="jump-new"]'));
    expect(msgEl('new')).not.toBeNull();
    expect(q('[data-testid="jump-new"]')).toBeNull();

    // The user's own message brings the list down to it without asking.
    act(() => {
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
    });
    const own = message('own', { at: NOON + 601 * MIN, author_id: 'me' });
    showChannel({ entries: entries([...first, message('new', { at: NOON + 600 * MIN }), own]) });
    expect(msgEl('own')).not.toBeNull();
    expect(q('[data-testid="jump-new"]')).toBeNull();
  });

  it('shows day separators, one header per author run, replies, edits and pin notices', () => {
    h.services.chat.getState().setMembers('g1', []);
    render(channel());
    const list: ChannelEntry[] = entries([
      message('a', { author_id: 'boris', at: NOON - 24 * 60 * MIN }),
      message('b', { author_id: 'boris', at: NOON }),
      message('c', { author_id: 'boris', at: NOON + MIN, edited_at: new Date(NOON + 2 * MIN).toISOString() }),
      message('d', { author_id: 'anna', at: NOON + 2 * MIN, reply_to_id: 'b' }),
    ]);
    list.push({ kind: 'pin-notice', id: 'p', by: 'anna', message_id: 'b', at: NOON + 3 * MIN });
    showChannel({ entries: list });
    expect(all('[data-testid="day-separator"]').map((e) => e.textContent)).toEqual([
      '14 декабря 2026 г.',
      '15 декабря 2026 г.',
    ]);
    expect(all('.msg.head').map((e) => e.dataset.messageId)).toEqual(['a', 'b', 'd']);
    expect(msgEl('c')!.querySelector('[data-testid="message-text"]')!.textContent).toBe('text c');
    expect(msgEl('c')!.textContent).toContain('(изменено)');
    expect(msgEl('d')!.querySelector('.reply-quote')!.textContent).toContain('text b');
    expect(q('[data-testid="pin-notice"]')!.textContent).toBe('📌 anna закрепляет сообщение');
  });
});

describe('message actions', () => {
  it('marks the delivery of own messages only, and retries a failed one', () => {
    render(channel());
    showChannel({
      entries: entries(
        ['p', 'd', 'q', 'f'].map((id) => message(id, { author_id: 'me' })).concat(message('x')),
      ),
      delivery: { p: 'pending', d: 'delivered', q: 'mailQueued', f: 'sendFailed', x: 'pending' },
    });
    const state = (id: string) => [
      msgEl(id)!.dataset.delivery,
      msgEl(id)!.querySelector('.delivery')?.textContent,
    ];
    expect(['p', 'd', 'q', 'f', 'x'].map(state)).toEqual([
      ['pending', 'Отправляется'],
      ['delivered', '✓'],
      ['mailQueued', 'В почтовом ящике'],
      ['sendFailed', 'Не отправленоПовторить'],
      [undefined, undefined],
    ]);
    expect(all('[data-testid="msg-retry"]')).toHaveLength(1);
    click(q('[data-testid="msg-retry"]'));
    expect(h.service.retry).toHaveBeenCalledWith('c1');
  });

  it('toggles reactions from the chips and the picker', () => {
    render(channel());
    showChannel({
      entries: entries([
        message('a', {
          reactions: [
            { emoji: '👍', count: 3, me: true },
            { emoji: '🔥', count: 1, me: false },
          ],
        }),
      ]),
    });
    const chips = all('[data-testid="reaction"]');
    expect(chips.map((c) => [c.dataset.emoji, c.textContent, c.getAttribute('aria-pressed')])).toEqual([
      ['👍', '👍 3', 'true'],
      ['🔥', '🔥 1', 'false'],
    ]);
    click(chips[0]!);
    click(q('[data-testid="msg-react"]'));
    click(all('[data-testid="emoji"]').find((b) => b.textContent === '🎉')!);
    expect(h.service.react.mock.calls).toEqual([
      ['c1', 'a', '👍'],
      ['c1', 'a', '🎉'],
    ]);
    expect(q('[data-testid="emoji"]')).toBeNull();
  });

  it.each([
    { multi: false, mine: [0], clicked: 1, sent: [1] },
    { multi: false, mine: [1], clicked: 1, sent: [] },
    { multi: true, mine: [0], clicked: 2, sent: [0, 2] },
    { multi: true, mine: [0, 2], clicked: 0, sent: [2] },
  ])('votes in a poll (multi $multi, mine $mine, clicked $clicked)', ({ multi, mine, clicked, sent }) => {
    render(channel());
    const poll = { q: 'Куда?', opts: ['Кино', 'Парк', 'Дом'], multi, counts: [3, 1, 0], voters: 4, mine };
    showChannel({ entries: entries([message('a', { poll })]) });
    const opts = all('[data-testid="poll-option"]');
    expect(opts.map((o) => o.querySelector('.poll-count')!.textContent)).toEqual([
      '3 · 75%',
      '1 · 25%',
      '0 · 0%',
    ]);
    expect(
      opts.filter((o) => o.getAttribute('aria-pressed') === 'true').map((o) => Number(o.dataset.index)),
    ).toEqual(mine);
    click(opts[clicked]!);
    expect(h.service.vote).toHaveBeenCalledWith('c1', 'a', sent);
  });

  it('edits own messages inline: Enter saves, Escape cancels; others get no edit button', () => {
    render(channel());
    showChannel({
      entries: entries([message('mine', { author_id: 'me', content: 'было' }), message('other')]),
    });
    expect(msgEl('other')!.querySelector('[data-testid="msg-edit"]')).toBeNull();
    expect(msgEl('other')!.querySelector('[data-testid="msg-delete"]')).toBeNull();

    click(msgEl('mine')!.querySelector('[data-testid="msg-edit"]'));
    let box = q<HTMLTextAreaElement>('[data-testid="edit-box"]')!;
    typeInto(box, 'не сохранится');
    key(box, { key: 'Escape' });
    expect(q('[data-testid="edit-box"]')).toBeNull();
    expect(h.service.edit).not.toHaveBeenCalled();

    click(msgEl('mine')!.querySelector('[data-testid="msg-edit"]'));
    box = q<HTMLTextAreaElement>('[data-testid="edit-box"]')!;
    expect(box.value).toBe('было');
    typeInto(box, 'стало');
    key(box, { key: 'Enter', shiftKey: true });
    expect(h.service.edit).not.toHaveBeenCalled();
    key(box, { key: 'Enter' });
    expect(h.service.edit).toHaveBeenCalledWith('c1', 'mine', 'стало');
    expect(q('[data-testid="edit-box"]')).toBeNull();
  });

  it('shows a failed action as a notice', async () => {
    h.service.remove.mockRejectedValueOnce(new Error('Нет связи'));
    render(channel());
    showChannel({ entries: entries([message('mine', { author_id: 'me' })]) });
    await act(async () => q<HTMLElement>('[data-testid="msg-delete"]')!.click());
    expect(h.services.chat.getState().notices.at(-1)).toMatchObject({ text: 'Нет связи', kind: 'error' });
  });
});

describe('attachments', () => {
  const file = (patch: Partial<Attachment>): Attachment => ({
    id: 'f',
    hash: 'h1',
    filename: 'cat.png',
    content_type: 'image/png',
    size_bytes: 2048,
    url: 'p2p:h1',
    thumb: 'data:image/jpeg;base64,AAAA',
    ...patch,
  });

  it('shows the thumbnail until the full picture is fetched, once for all rows showing it', async () => {
    let deliver: (b: Blob) => void = () => undefined;
    h.service.fetchFile.mockImplementation(() => new Promise((resolve) => (deliver = resolve)));
    render(channel());
    const a = file({});
    showChannel({
      entries: entries([message('m1', { attachments: [a] }), message('m2', { attachments: [a] })]),
    });
    const imgs = () => all('[data-testid="attachment-image"]') as HTMLImageElement[];
    expect(imgs().map((i) => [i.getAttribute('src'), i.dataset.full])).toEqual([
      ['data:image/jpeg;base64,AAAA', 'false'],
      ['data:image/jpeg;base64,AAAA', 'false'],
    ]);
    expect(h.service.fetchFile).toHaveBeenCalledTimes(1);
    await act(async () => deliver(new Blob(['png'], { type: 'image/png' })));
    expect(imgs().map((i) => [i.getAttribute('src')?.startsWith('blob:'), i.dataset.full])).toEqual([
      [true, 'true'],
      [true, 'true'],
    ]);
  });

  it('offers other files for download with size and progress', async () => {
    h.service.fetchFile.mockResolvedValue(new Blob(['zip']));
    render(channel());
    const a = file({
      hash: 'h2',
      filename: 'notes.zip',
      content_type: 'application/zip',
      size_bytes: 3 * 1024 * 1024,
      thumb: undefined,
    });
    showChannel({ entries: entries([message('m1', { attachments: [a] })]) });
    expect(h.service.fetchFile).not.toHaveBeenCalled();
    const row = q('.attachment.file')!;
    expect(row.textContent).toContain('3 МБ');
    act(() => h.store.getState().setFile('h2', { fraction: 0.42 }));
    expect(q('[data-testid="attachment-progress"]')!.textContent).toBe('42%');
    act(() =>
      h.store
        .getState()
        .setFile('h2', { fraction: 0.42, error: 'Не удалось загрузить файл — попробуйте ещё раз.' }),
    );
    expect(q('[data-testid="attachment-progress"]')!.textContent).toBe(
      'Не удалось загрузить файл — попробуйте ещё раз.',
    );
    await act(async () => q<HTMLElement>('[data-testid="attachment-download"]')!.click());
    expect(h.service.fetchFile).toHaveBeenCalledWith(a);
  });
});

describe('threads and pins', () => {
  it('opens a thread in a side panel whose composer posts into it', () => {
    render(channel());
    const root = message('root', { thread_count: 2, thread_name: 'Планы' });
    const replies = [
      message('r1', { thread_id: 'root', at: NOON + MIN, author_id: 'boris' }),
      message('r2', { thread_id: 'root', at: NOON + 2 * MIN }),
    ];
    showChannel({ entries: entries([root]), threads: { root: replies } });
    expect(q('[data-testid="thread-panel"]')).toBeNull();
    const link = q('[data-testid="thread-link"]')!;
    expect(link.textContent).toBe('2 ответа');
    click(link);
    const panel = q('[data-testid="thread-panel"]')!;
    expect(panel.querySelector('h3')!.textContent).toBe('Планы');
    expect(
      Array.from(panel.querySelectorAll<HTMLElement>('[data-testid="message"]')).map(
        (m) => m.dataset.messageId,
      ),
    ).toEqual(['root', 'r1', 'r2']);
    const box = panel.querySelector<HTMLTextAreaElement>('[data-testid="composer"]')!;
    typeInto(box, 'в ветку');
    key(box, { key: 'Enter' });
    expect(h.service.send).toHaveBeenCalledWith('c1', 'в ветку', { thread: 'root' });
  });

  it('starts a thread on a message from its action', async () => {
    render(channel());
    showChannel({ entries: entries([message('a')]) });
    click(q('[data-testid="msg-thread"]'));
    const set = (id: string, v: string) =>
      act(() => {
        const el = q<HTMLInputElement>(`#${id}`)!;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    set('thread-name', 'Итоги');
    set('thread-text', 'Начнём');
    await act(async () =>
      q('[data-testid="thread-dialog"]')!.dispatchEvent(new Event('submit', { bubbles: true })),
    );
    expect(h.service.send).toHaveBeenCalledWith('c1', 'Начнём', { thread: 'a', threadName: 'Итоги' });
    expect(q('[data-testid="thread-panel"]')).not.toBeNull();
  });

  it('lists pins and unpins from the panel', () => {
    render(channel());
    const pinned = message('a', { pinned: true, content: 'важное' });
    showChannel({ entries: entries([pinned]), pins: [pinned] });
    click(q('[data-testid="pins-toggle"]'));
    const pins = q('[data-testid="pins"]')!;
    expect(pins.textContent).toContain('важное');
    click(pins.querySelector('button[aria-label="Открепить"]'));
    click(msgEl('a')!.querySelector('[data-testid="msg-pin"]'));
    expect(h.service.pin.mock.calls).toEqual([
      ['c1', 'a', false],
      ['c1', 'a', false],
    ]);
  });
});

describe('typing line', () => {
  it.each([
    [{}, ''],
    [{ me: 1 }, ''],
    [{ anna: 2, me: 1 }, 'Анна печатает…'],
    [{ boris: 3, anna: 2 }, 'Анна и Борис печатают…'],
    [{ boris: 3, anna: 2, vera: 4 }, 'Несколько человек печатают…'],
  ])('%o -> "%s"', (typing, text) => {
    act(() => {
      h.services.chat.setState({ selectedGuildId: 'g1', typing: { c1: typing } });
      h.services.chat.getState().setMembers('g1', [
        { user_id: 'anna', username: 'anna', display_name: 'Анна', role_ids: [], timeout_until: null },
        { user_id: 'boris', username: 'boris', display_name: 'Борис', role_ids: [], timeout_until: null },
      ]);
    });
    render(<ChatView channel="c1" guildId="g1" title="#general" placeholder="…" />);
    expect(q('[data-testid="typing"]')!.textContent).toBe(text);
  });
});
