// The management screens offer only what the access snapshot allows, follow it live, and send the
// requests their forms promise.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { P } from '../../perms/bits';
import { servicesHarness } from '../../ui/testServices';
import { closeManage, openManage } from '../manageDialogs';
import { ChannelControls, ServerMenu } from './ManageControls';
import { ManageDialogs } from './ManageDialogs';

let sent: Array<{ method: string; url: string; body: unknown }>;
let annaRoles: string[];
let bans: unknown[];
let invites: unknown[];
let overwrites: unknown[];

const roles = [
  { id: 'everyone', name: '@everyone', is_default: true, permissions: P.VIEW_CHANNEL, position: 0, color: 0 },
  {
    id: 'builders',
    name: 'Builders',
    is_default: false,
    permissions: P.MANAGE_CHANNELS,
    position: 2,
    color: 0,
  },
  { id: 'crew', name: 'Crew', is_default: false, permissions: 0, position: 1, color: 0 },
];
const access = () => ({
  owner_id: 'owner',
  roles,
  members: [
    { user_id: 'owner', role_ids: [] },
    { user_id: 'anna', role_ids: annaRoles },
  ],
  overwrites,
  channels: [],
});

const json = (v: unknown, status = 200) =>
  Promise.resolve(
    new Response(JSON.stringify(v), { status, headers: { 'Content-Type': 'application/json' } }),
  );

const { services, t, wrap } = servicesHarness((url: string, init?: RequestInit) => {
  const method = init?.method ?? 'GET';
  sent.push({ method, url, body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined });
  if (url.endsWith('/access')) return json(access());
  if (url.endsWith('/roles') && method === 'GET') return json(roles);
  if (url.endsWith('/bans') && method === 'GET') return json(bans);
  if (url.endsWith('/invites') && method === 'GET') return json(invites);
  if (url.endsWith('/invites') && method === 'POST') {
    invites = [{ code: 'NEWCODE1', inviter_id: 'owner', uses: 0, max_uses: 5, expires_at: null }];
    return json(invites[0], 201);
  }
  if (method === 'DELETE' && url.includes('/bans/')) bans = [];
  if (url.endsWith('/guilds/g1/channels') && method === 'POST')
    return json({ id: 'new', guild_id: 'g1', name: 'штаб', type: 'text', position: 1, private: true }, 201);
  if (method === 'GET') return new Promise<Response>(() => undefined);
  return Promise.resolve(new Response(null, { status: 204 }));
});
beforeEach(() => {
  sent = [];
  annaRoles = [];
  bans = [{ user_id: 'boris', reason: 'spam', by: 'owner', created_at: '2026-01-01T00:00:00Z' }];
  invites = [];
  overwrites = [];
});
afterEach(() => {
  act(() => closeManage());
});

async function render(me: string) {
  act(() => {
    const s = services.chat.getState();
    s.setMe(me);
    s.setGuilds([
      {
        id: 'g1',
        name: 'Base',
        owner_id: 'owner',
        icon_url: null,
        description: '',
        channels: [
          { id: 'c1', guild_id: 'g1', name: 'general', type: 'text', position: 0, is_private: false },
        ],
      },
    ]);
  });
  await act(() => services.snapshots.load('g1'));
  act(() =>
    t.root.render(
      wrap(
        <>
          <ServerMenu guildId="g1" />
          <ChannelControls guildId="g1" type="text" title="Текстовые каналы" />
          <ManageDialogs />
        </>,
      ),
    ),
  );
}

// Waits follow the page's own updates; the limit is generous for a loaded machine.
// Each try lets React apply what arrived since the last one.
const until = (check: () => void) =>
  vi.waitFor(
    async () => {
      await act(async () => undefined);
      check();
    },
    { timeout: 15_000 },
  );
const q = (sel: string) => t.host.querySelector<HTMLElement>(sel);
const menuItems = () => {
  act(() => q('[data-testid="server-menu"]')!.click());
  const items = Array.from(t.host.querySelectorAll('[role="menuitem"]')).map((b) => b.textContent);
  act(() => q('[data-testid="server-menu"]')!.click());
  return items;
};
const type = (el: HTMLInputElement, value: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });

describe('management follows the access snapshot', () => {
  it('a plain member can only leave; a role with channel rights brings channel creation, live', async () => {
    await render('anna');
    expect(menuItems()).toEqual(['Покинуть сервер']);
    expect(q('[data-testid="create-text-channel"]')).toBeNull();

    annaRoles = ['builders'];
    await act(() => services.snapshots.load('g1'));
    expect(menuItems()).toEqual(['Настройки сервера', 'Создать канал', 'Покинуть сервер']);
    act(() => q('[data-testid="create-text-channel"]')!.click());
    expect(q('[data-testid="create-channel"]')).not.toBeNull();

    // The right is taken away while the dialog is open: the dialog and the buttons go.
    annaRoles = [];
    bans = [{ user_id: 'boris', reason: 'spam', by: 'owner', created_at: '2026-01-01T00:00:00Z' }];
    invites = [];
    await act(() => services.snapshots.load('g1'));
    expect(q('[data-testid="create-channel"]')).toBeNull();
    expect(q('[data-testid="create-text-channel"]')).toBeNull();
    expect(menuItems()).toEqual(['Покинуть сервер']);
  });

  it('the owner may delete the server, but not leave it', async () => {
    await render('owner');
    expect(menuItems()).toEqual(['Настройки сервера', 'Создать канал', 'Удалить сервер']);
  });
});

describe('management forms', () => {
  it('a private channel is created with access for the roles picked, and an empty name is refused', async () => {
    await render('owner');
    act(() => openManage({ kind: 'create-channel', guildId: 'g1', type: 'text' }));
    const form = q('[data-testid="create-channel"]') as HTMLFormElement;
    act(() => form.requestSubmit());
    expect(form.querySelector('[role="alert"]')?.textContent).toBe('Введите название канала');
    expect(sent.filter((r) => r.method !== 'GET')).toEqual([]);

    type(q('#channel-name') as HTMLInputElement, '  штаб ');
    const priv = Array.from(form.querySelectorAll<HTMLInputElement>('input[type="checkbox"]'))[0]!;
    act(() => priv.click());
    await until(() => expect(form.textContent).toContain('Crew'));
    const crew = Array.from(form.querySelectorAll('label')).find((l) => l.textContent === 'Crew')!;
    act(() => crew.querySelector('input')!.click());
    await act(async () => form.requestSubmit());
    await until(() => expect(q('[data-testid="create-channel"]')).toBeNull());
    const writes = sent.filter((r) => r.method !== 'GET');
    expect(writes).toEqual([
      {
        method: 'POST',
        url: 'http://api.test/api/v1/guilds/g1/channels',
        body: { name: 'штаб', type: 'text', private: true },
      },
      {
        method: 'PUT',
        url: 'http://api.test/api/v1/channels/new/permissions/crew',
        body: { type: 'role', allow: P.VIEW_CHANNEL, deny: 0 },
      },
    ]);
    expect(services.chat.getState().selectedChannelId).toBe('new');
  });

  it('deleting the server waits until its name is typed', async () => {
    await render('owner');
    act(() => openManage({ kind: 'delete-guild', guildId: 'g1' }));
    const submit = q('.dialog button[type="submit"]') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    type(q('#confirm-word') as HTMLInputElement, 'Bas');
    expect(submit.disabled).toBe(true);
    type(q('#confirm-word') as HTMLInputElement, 'Base');
    expect(submit.disabled).toBe(false);
    await act(async () => submit.click());
    await until(() => expect(services.chat.getState().guilds.g1).toBeUndefined());
    expect(sent.filter((r) => r.method === 'DELETE').map((r) => r.url)).toEqual([
      'http://api.test/api/v1/guilds/g1',
    ]);
  });

  it('bans are listed and lifted; invites are made with the chosen expiry and use limit', async () => {
    await render('owner');
    act(() => openManage({ kind: 'settings', guildId: 'g1', tab: 'bans' }));
    await until(() => expect(q('[data-testid="ban-row"]')?.textContent).toContain('spam'));
    const unban = Array.from(q('[data-testid="ban-row"]')!.querySelectorAll('button')).find(
      (b) => b.textContent === 'Разбанить',
    )!;
    await act(async () => unban.click());
    await until(() => expect(q('[data-testid="ban-row"]')).toBeNull());
    expect(sent.some((r) => r.method === 'DELETE' && r.url.endsWith('/guilds/g1/bans/boris'))).toBe(true);

    const tab = Array.from(t.host.querySelectorAll<HTMLElement>('[role="tab"]')).find(
      (b) => b.textContent === 'Приглашения',
    )!;
    act(() => tab.click());
    const [expiry, uses] = Array.from(t.host.querySelectorAll<HTMLSelectElement>('.settings-body select'));
    act(() => {
      expiry!.value = '86400';
      expiry!.dispatchEvent(new Event('change', { bubbles: true }));
      uses!.value = '5';
      uses!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await act(async () => (q('.settings-body form') as HTMLFormElement).requestSubmit());
    await act(() =>
      vi.waitFor(() => expect(q('[data-testid="invite-row"]')?.textContent).toContain('NEWCODE1')),
    );
    expect(sent.find((r) => r.method === 'POST')?.body).toEqual({ expires_in: 86400, max_uses: 5 });
  });

  it('a role moves up by keyboard: both swapped roles get their new places', async () => {
    await render('owner');
    act(() => openManage({ kind: 'settings', guildId: 'g1', tab: 'roles' }));
    await until(() => expect(q('[aria-label="Переместить выше: Crew"]')).not.toBeNull());
    // The top role cannot go higher, the default role never moves.
    expect(q('[aria-label="Переместить выше: Builders"]')).toBeNull();
    expect(q('[aria-label="Переместить ниже: Crew"]')).toBeNull();
    await act(async () => q('[aria-label="Переместить выше: Crew"]')!.click());
    await until(() => expect(sent.filter((r) => r.method === 'PATCH')).toHaveLength(2));
    expect(sent.filter((r) => r.method === 'PATCH').map((r) => [r.url.split('/').pop(), r.body])).toEqual([
      ['crew', { position: 2 }],
      ['builders', { position: 1 }],
    ]);
  });
});

describe('channel permissions', () => {
  const channelMenu = () => {
    act(() => openManage({ kind: 'channel-menu', guildId: 'g1', channelId: 'c1', x: 10, y: 10 }));
    return Array.from(t.host.querySelectorAll('[data-testid="channel-menu"] [role="menuitem"]')).map(
      (b) => b.textContent,
    );
  };

  it('are offered to whoever holds MANAGE_ROLES in the channel, and go when that right goes', async () => {
    overwrites = [{ channel_id: 'c1', user_id: 'anna', allow: P.MANAGE_ROLES, deny: 0 }];
    await render('anna');
    expect(channelMenu()).toEqual(['Права канала']);
    act(() =>
      (t.host.querySelector('[data-testid="channel-menu"] [role="menuitem"]') as HTMLElement).click(),
    );
    expect(q('.dialog')?.getAttribute('aria-label')).toBe('Права канала');

    overwrites = [];
    await act(() => services.snapshots.load('g1'));
    await until(() => expect(q('.dialog')).toBeNull());
    expect(channelMenu()).toEqual([]);
  });

  it('the owner makes a channel private and lets a role in', async () => {
    await render('owner');
    act(() => openManage({ kind: 'channel-permissions', guildId: 'g1', channelId: 'c1' }));
    const priv = q('.dialog input[type="checkbox"]') as HTMLInputElement;
    expect(priv.checked).toBe(false);
    await act(async () => priv.click());
    await until(() => expect(sent.some((r) => r.method === 'PUT')).toBe(true));

    // The service announces the change; the reloaded snapshot shows the channel private.
    overwrites = [{ channel_id: 'c1', role_id: 'everyone', allow: 0, deny: P.VIEW_CHANNEL }];
    await act(() => services.snapshots.load('g1'));
    await until(() => expect((q('.dialog input[type="checkbox"]') as HTMLInputElement).checked).toBe(true));
    const add = q('select[aria-label="Добавить роль"]') as HTMLSelectElement;
    await until(() => expect(add.textContent).toContain('Crew'));
    await act(async () => {
      add.value = 'crew';
      add.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await until(() => expect(sent.filter((r) => r.method === 'PUT')).toHaveLength(2));
    expect(sent.filter((r) => r.method === 'PUT').map((r) => [r.url.split('/').pop(), r.body])).toEqual([
      ['everyone', { type: 'role', allow: 0, deny: P.VIEW_CHANNEL }],
      ['crew', { type: 'role', allow: P.VIEW_CHANNEL, deny: 0 }],
    ]);
  });
});
