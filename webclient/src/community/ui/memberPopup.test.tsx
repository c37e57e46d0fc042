// The member list opens a profile card on click and the member menu on right click; the menu offers
// moderation only as far as the access snapshot allows, and its items reach the service.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { P } from '../../perms/bits';
import { parseSnapshot, type AccessSnapshot } from '../../perms/snapshot';
import { servicesHarness } from '../../ui/testServices';
import { closeMemberPopup } from '../memberPopup';
import { MemberList } from './Guilds';
import { MemberPopupView } from './MemberPopup';

let sent: Array<{ method: string; url: string; body: unknown }>;

const { services, t, wrap } = servicesHarness((url: string, init?: RequestInit) => {
  sent.push({
    method: init?.method ?? 'GET',
    url,
    body: typeof init?.body === 'string' ? JSON.parse(init.body) : undefined,
  });
  // Lists the screens load on their own never answer: the test's state stays.
  if (!init?.method || init.method === 'GET') return new Promise<Response>(() => undefined);
  return Promise.resolve(new Response(null, { status: 204 }));
});
beforeEach(() => {
  sent = [];
});
afterEach(() => {
  act(() => closeMemberPopup());
});

const snapshot = (mods: string[]) =>
  parseSnapshot({
    owner_id: 'owner',
    roles: [
      { id: 'everyone', is_default: true, permissions: P.VIEW_CHANNEL, position: 0 },
      { id: 'mod', is_default: false, permissions: P.BAN_MEMBERS, position: 3 },
    ],
    members: ['owner', 'me', 'anna'].map((id) => ({
      user_id: id,
      role_ids: mods.includes(id) ? ['mod'] : [],
    })),
    overwrites: [],
    channels: [],
  }) as AccessSnapshot;

function seed(snap: AccessSnapshot) {
  act(() => {
    const s = services.chat.getState();
    s.setMe('me');
    s.setGuilds([{ id: 'g1', name: 'G', owner_id: 'owner', icon_url: null, description: '', channels: [] }]);
    s.setMembers('g1', [
      { user_id: 'anna', username: 'anna', display_name: 'Anna', role_ids: [], timeout_until: null },
      { user_id: 'me', username: 'me', display_name: 'Me', role_ids: [], timeout_until: null },
    ]);
  });
  vi.spyOn(services.snapshots, 'get').mockReturnValue(snap);
}

const withServices = wrap;

const open = (name: string, button: 'left' | 'right') => {
  const target = [...t.host.querySelectorAll<HTMLElement>('.member-open')].find((b) =>
    b.textContent?.includes(name),
  )!;
  act(() => {
    if (button === 'left') target.click();
    else target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
  });
};
const items = () => [...t.host.querySelectorAll<HTMLElement>('[data-action]')].map((b) => b.dataset.action);

describe('member popups', () => {
  it('a click shows the card with the name; a right click shows the menu', () => {
    seed(snapshot([]));
    act(() =>
      t.root.render(
        withServices(
          <>
            <MemberList />
            <MemberPopupView />
          </>,
        ),
      ),
    );
    open('Anna', 'left');
    const card = t.host.querySelector('[data-testid="profile-card"]')!;
    expect(card.querySelector('[data-testid="profile-name"]')?.textContent).toBe('Anna');
    expect(card.getAttribute('role')).toBe('dialog');
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(t.host.querySelector('[data-testid="profile-card"]')).toBeNull();

    open('Anna', 'right');
    expect(t.host.querySelector('[data-testid="member-menu"]')?.getAttribute('role')).toBe('menu');
    // No call module: no call item; no right over Anna: no moderation.
    expect(items()).toEqual(['message', 'addFriend', 'block']);
  });

  it('a member allowed to ban gets the item, and the ban goes out with its reason', async () => {
    seed(snapshot(['me']));
    act(() =>
      t.root.render(
        withServices(
          <>
            <MemberList />
            <MemberPopupView />
          </>,
        ),
      ),
    );
    open('Anna', 'right');
    expect(items()).toEqual(['message', 'addFriend', 'block', 'ban']);
    act(() => t.host.querySelector<HTMLElement>('[data-action="ban"]')!.click());
    const input = t.host.querySelector<HTMLInputElement>('.popup-confirm input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, ' spam ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => {
      t.host.querySelector<HTMLFormElement>('form.popup-confirm')!.requestSubmit();
      await Promise.resolve();
    });
    expect(sent.filter((r) => r.method !== 'GET')).toEqual([
      { method: 'PUT', url: 'http://api.test/api/v1/guilds/g1/bans/anna', body: { reason: 'spam' } },
    ]);
  });
});
