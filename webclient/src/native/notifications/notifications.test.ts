import { describe, expect, it, vi } from 'vitest';
import { FakeShellBridge } from '../hotkeys/fakes';
import {
  cleanNotice,
  createSystemNotices,
  installSystemNotices,
  OPENED_EVENT,
  pageNotifier,
  popUpAllowed,
  sendSystemNotification,
  shellNotifier,
  type NoticeGate,
} from './index';
import { BODY_MAX, FALLBACK_TITLE, TITLE_MAX, type NotificationKind } from './policy';

const settle = () => new Promise((r) => setTimeout(r, 0));

// A desktop program that shows every notice and remembers what it was given.
function host() {
  const bridge = new FakeShellBridge();
  bridge.onShell('notification:notify', () => ({ id: 1 }));
  bridge.onShell('notification:is-permission-granted', () => true);
  bridge.onShell('notification:request-permission', () => 'granted');
  const notified = () => bridge.shellCalls.filter((c) => c.op === 'notification:notify').map((c) => c.args);
  return { bridge, notified };
}

describe('notification policy', () => {
  const on: NoticeGate = { desktopNotifications: true, quietActive: false };
  const quiet: NoticeGate = { desktopNotifications: true, quietActive: true };
  const off: NoticeGate = { desktopNotifications: false, quietActive: false };
  it.each<[NotificationKind, NoticeGate, boolean]>([
    ['message', on, true],
    ['ambient', on, true],
    ['direct_message', quiet, true],
    ['mention', quiet, true],
    ['message', quiet, false],
    ['ambient', quiet, false],
    ['direct_message', off, false],
    ['mention', off, false],
  ])('%s with %o pops up: %s', (kind, gate, allowed) => {
    expect(popUpAllowed(kind, gate)).toBe(allowed);
  });

  it.each<[string, string, string, string, string]>([
    ['plain texts stay', 'Новое сообщение', 'привет', 'Новое сообщение', 'привет'],
    ['control characters become blanks', 'a\u0007b\nc', 'x\u0000y\n\tz\r\n', 'a b c', 'x y\n\tz\r\n'],
    ['an empty title gets the product name', ' \n ', 'b', FALLBACK_TITLE, 'b'],
    [
      'long texts are cut by characters',
      'ж'.repeat(TITLE_MAX + 5),
      '😀'.repeat(BODY_MAX + 1),
      'ж'.repeat(TITLE_MAX),
      '😀'.repeat(BODY_MAX),
    ],
  ])('%s', (_, title, body, wantTitle, wantBody) => {
    expect(cleanNotice(title, body)).toEqual({ title: wantTitle, body: wantBody });
  });
});

describe('desktop program notifications', () => {
  it('sends clean texts and runs the click handler of the notice that was opened, once', async () => {
    const { bridge, notified } = host();
    const n = shellNotifier(Promise.resolve(bridge));
    const clicks: string[] = [];
    expect(n.show({ title: 'Вас упомянули', body: 'a\u0001b' }, 'ct-chat-c1', () => clicks.push('c1'))).toBe(
      true,
    );
    n.show({ title: 'Новое сообщение', body: 'x' }, 'ct-chat-c2', () => clicks.push('c2'));
    await settle();
    expect(notified()).toEqual([
      { title: 'Вас упомянули', body: 'a b', extra: { key: 'ct-chat-c1#1', tag: 'ct-chat-c1' } },
      { title: 'Новое сообщение', body: 'x', extra: { key: 'ct-chat-c2#2', tag: 'ct-chat-c2' } },
    ]);
    expect(bridge.listenerCount(OPENED_EVENT)).toBe(1);

    // Malformed payloads and notices of others are dropped.
    for (const bad of [null, 'x', { extra: null }, { extra: { key: 7 } }, { extra: { key: 'other#9' } }])
      bridge.fire(OPENED_EVENT, bad);
    bridge.fire(OPENED_EVENT, { id: 2, extra: { key: 'ct-chat-c2#2' } });
    bridge.fire(OPENED_EVENT, { id: 2, extra: { key: 'ct-chat-c2#2' } });
    expect(clicks).toEqual(['c2']);

    n.dispose();
    bridge.fire(OPENED_EVENT, { id: 1, extra: { key: 'ct-chat-c1#1' } });
    expect(clicks).toEqual(['c2']);
    expect(n.show({ title: 't', body: '' }, 'x', () => undefined)).toBe(false);
  });

  it('reports a refused notice and forgets its handler', async () => {
    const { bridge } = host();
    bridge.onShell('notification:notify', () => {
      throw 'notifications unavailable: no session bus';
    });
    const report = vi.fn();
    const n = shellNotifier(Promise.resolve(bridge), report);
    const click = vi.fn();
    n.show({ title: 't', body: 'b' }, 'tag', click);
    await settle();
    expect(report).toHaveBeenCalledWith('notification:notify: notifications unavailable: no session bus');
    bridge.fire(OPENED_EVENT, { extra: { key: 'tag#1' } });
    expect(click).not.toHaveBeenCalled();
  });

  it.each<[string, () => unknown, () => unknown, string, string]>([
    ['granted', () => true, () => 'granted', 'granted', 'granted'],
    ['refused', () => false, () => 'denied', 'denied', 'denied'],
    [
      'failing host',
      () => {
        throw 'x';
      },
      () => {
        throw 'x';
      },
      'denied',
      'denied',
    ],
    ['odd answers', () => 'yes', () => 42, 'denied', 'denied'],
  ])('permission when the program answers %s', async (_, query, request, queried, requested) => {
    const { bridge } = host();
    bridge.onShell('notification:is-permission-granted', query);
    bridge.onShell('notification:request-permission', request);
    const n = shellNotifier(Promise.resolve(bridge));
    expect(await n.permission()).toBe(queried);
    expect(await n.requestPermission()).toBe(requested);
  });

  it('shows nothing and asks nothing when the bridge never came', async () => {
    const n = shellNotifier(Promise.resolve(null));
    const click = vi.fn();
    n.show({ title: 't', body: 'b' }, 'tag', click);
    await settle();
    expect(await n.permission()).toBe('denied');
    expect(click).not.toHaveBeenCalled();
  });
});

describe('system notices', () => {
  it('hold back what the gate refuses, without asking the program', async () => {
    const { bridge, notified } = host();
    let gate: NoticeGate = { desktopNotifications: true, quietActive: true };
    const notices = createSystemNotices({ bridge: Promise.resolve(bridge), gate: () => gate });
    expect(notices.send('Corvin Tide: доступна новая версия 1.0.20', 'notes')).toBe(false);
    expect(notices.send('Пропущенный звонок', 'Аня', 'direct_message')).toBe(true);
    gate = { desktopNotifications: false, quietActive: false };
    expect(notices.send('t', 'b', 'direct_message')).toBe(false);
    await settle();
    expect(notified().map((a) => a?.title)).toEqual(['Пропущенный звонок']);
  });

  it('sendSystemNotification goes through the installed notifier only', async () => {
    expect(await sendSystemNotification('t', 'b')).toBe(false);
    const { bridge, notified } = host();
    const undo = installSystemNotices(
      createSystemNotices({
        bridge: Promise.resolve(bridge),
        gate: () => ({ desktopNotifications: true, quietActive: false }),
      }),
    );
    expect(await sendSystemNotification('Corvin Tide: доступна новая версия 1.0.20', 'a · b')).toBe(true);
    await settle();
    expect(notified()).toHaveLength(1);
    expect(notified()[0]).toMatchObject({
      title: 'Corvin Tide: доступна новая версия 1.0.20',
      body: 'a · b',
    });
    undo();
    expect(await sendSystemNotification('t', 'b')).toBe(false);
  });
});

describe('page notifications', () => {
  function api(permission: NotificationPermission, answer: NotificationPermission = 'granted') {
    const shown: { title: string; body?: string }[] = [];
    const requestPermission = vi.fn(async () => {
      fake.permission = answer;
      return answer;
    });
    const fake = Object.assign(
      function (this: { onclick: unknown; close: () => void }, title: string, o?: NotificationOptions) {
        shown.push({ title, body: o?.body });
        this.close = () => undefined;
      },
      { permission, requestPermission },
    );
    return { fake, shown, requestPermission };
  }

  it('queries without asking, and asks the user once', async () => {
    const { fake, requestPermission } = api('default');
    const n = pageNotifier(fake as never);
    expect(await n.permission()).toBe('default');
    expect(requestPermission).not.toHaveBeenCalled();
    expect(await n.requestPermission()).toBe('granted');
    expect(await n.requestPermission()).toBe('granted');
    expect(requestPermission).toHaveBeenCalledTimes(1);
  });
});
