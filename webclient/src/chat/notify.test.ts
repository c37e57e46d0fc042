import { describe, expect, it, vi } from 'vitest';
import {
  createChatNotifier,
  MENTION_TITLE,
  MESSAGE_TITLE,
  notificationFor,
  pageNotifications,
  type ChatNotice,
  type NotifyContext,
} from './notify';

const base: NotifyContext = {
  policy: { desktopNotifications: true, dndUntil: 0, guildNotify: {}, channelNotify: {} },
  now: 1_000,
  attended: false,
  quietActive: false,
  presenceDnd: false,
};
const inServer: ChatNotice = { channel: 'c1', guild: 'g1', mention: false, text: 'привет' };
const mention: ChatNotice = { ...inServer, mention: true };
const direct: ChatNotice = { channel: 'dm1', guild: null, mention: false, text: 'лично' };

describe('chat notifications', () => {
  it.each<
    [string, ChatNotice, Partial<NotifyContext> | ((c: NotifyContext) => NotifyContext), string | null]
  >([
    ['plain message in a server', inServer, {}, MESSAGE_TITLE],
    ['mention', mention, {}, MENTION_TITLE],
    ['window in front', mention, { attended: true }, null],
    ['switched off', mention, (c) => ({ ...c, policy: { ...c.policy, desktopNotifications: false } }), null],
    ['do-not-disturb running', direct, (c) => ({ ...c, policy: { ...c.policy, dndUntil: 5_000 } }), null],
    ['do-not-disturb over', direct, (c) => ({ ...c, policy: { ...c.policy, dndUntil: 999 } }), MESSAGE_TITLE],
    ['presence dnd', mention, { presenceDnd: true }, null],
    ['quiet mode holds a plain message', inServer, { quietActive: true }, null],
    ['quiet mode lets a mention through', mention, { quietActive: true }, MENTION_TITLE],
    ['quiet mode lets a direct message through', direct, { quietActive: true }, MESSAGE_TITLE],
    [
      'server on mentions only',
      inServer,
      (c) => ({ ...c, policy: { ...c.policy, guildNotify: { g1: 'mentions' } } }),
      null,
    ],
    [
      'server on mentions only, mention',
      mention,
      (c) => ({ ...c, policy: { ...c.policy, guildNotify: { g1: 'mentions' } } }),
      MENTION_TITLE,
    ],
    [
      'channel muted overrides the server',
      mention,
      (c) => ({ ...c, policy: { ...c.policy, guildNotify: { g1: 'all' }, channelNotify: { c1: 'none' } } }),
      null,
    ],
    [
      'conversation muted',
      direct,
      (c) => ({ ...c, policy: { ...c.policy, channelNotify: { dm1: 'none' } } }),
      null,
    ],
  ])('%s', (_name, n, change, title) => {
    const ctx = typeof change === 'function' ? change(base) : { ...base, ...change };
    expect(notificationFor(n, ctx)?.title ?? null).toBe(title);
  });

  it('the body is the first 120 characters, not cutting a character in two', () => {
    const text = '😀'.repeat(130);
    const shown = notificationFor({ ...mention, text }, base)!;
    expect([...shown.body]).toHaveLength(120);
    expect(shown.body).toBe('😀'.repeat(120));
  });

  it('opening a notification shows its channel', () => {
    const opened: string[] = [];
    let click: (() => void) | null = null;
    const notify = createChatNotifier({
      context: () => base,
      show: (_s, tag, onClick) => {
        expect(tag).toBe('ct-chat-c1');
        click = onClick;
        return true;
      },
      open: (ch) => opened.push(ch),
    });
    expect(notify(mention)).toBe(true);
    click!();
    expect(opened).toEqual(['c1']);
    expect(
      createChatNotifier({
        context: () => ({ ...base, attended: true }),
        show: () => true,
        open: () => undefined,
      })(mention),
    ).toBe(false);
  });

  it('asks for permission once and shows the first notice when it is granted', async () => {
    const made: Array<{ title: string; body?: string }> = [];
    let resolve!: (p: NotificationPermission) => void;
    const api = Object.assign(
      function (this: { onclick: unknown; close(): void }, title: string, o?: NotificationOptions) {
        made.push({ title, body: o?.body });
        this.close = () => undefined;
      },
      {
        permission: 'default' as NotificationPermission,
        requestPermission: vi.fn(() => new Promise<NotificationPermission>((r) => (resolve = r))),
      },
    );
    const show = pageNotifications(api as never);
    expect(show({ title: 'a', body: '1' }, 't', () => undefined)).toBe(false);
    expect(show({ title: 'b', body: '2' }, 't', () => undefined)).toBe(false);
    expect(api.requestPermission).toHaveBeenCalledTimes(1);
    api.permission = 'granted';
    resolve('granted');
    await vi.waitFor(() => expect(made).toEqual([{ title: 'a', body: '1' }]));
    expect(show({ title: 'c', body: '3' }, 't', () => undefined)).toBe(true);
    expect(made).toHaveLength(2);
    expect(pageNotifications(undefined)({ title: 'x', body: '' }, 't', () => undefined)).toBe(false);
  });
});
