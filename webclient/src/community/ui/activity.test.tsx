// The activity line from gateway events to the screen, and the privacy switch that stores the
// visibility with the account.
import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { applyReady, createDispatcher } from '../../gateway/dispatch';
import { useGameStore } from '../../native/games/store';
import { MemberList, Sidebar } from './Guilds';
import { PrivacyTab } from '../../native/games/ui/PrivacyTab';
import { servicesHarness } from '../../ui/testServices';

// The member list the chat asks for on its own never comes: the test's members stay.
const { services, t, wrap: withServices } = servicesHarness();
beforeEach(() => {
  services.session.getState().setUser(null);
  useGameStore.setState({ game: null, gameSince: null });
});

const READY = {
  user: { id: 'me', username: 'me' },
  guilds: [{ id: 'g1', name: 'Guild', channels: [{ id: 'c1', name: 'general', type: 'text' }] }],
  voice_states: [],
  activities: [
    { user_id: 'anna', game: 'Dota 2', since: 1700000000000 },
    { user_id: 'me', game: 'Quake', since: null },
    { user_id: 'bad', game: 42 },
  ],
};

function seed() {
  const chat = services.chat;
  act(() => {
    applyReady(chat, READY);
    chat.getState().setMembers('g1', [
      { user_id: 'anna', username: 'anna', display_name: 'Anna', role_ids: [], timeout_until: null },
      { user_id: 'boris', username: 'boris', display_name: 'Boris', role_ids: [], timeout_until: null },
    ]);
    chat.getState().setPresence('anna', 'online');
    chat.getState().setPresence('boris', 'online');
  });
  return createDispatcher({ chat });
}

const line = (username: string) =>
  t.host.querySelector(`[data-testid="activity-${username}"]`)?.textContent ?? null;

describe('activity line', () => {
  it('READY and ACTIVITY_UPDATE fill the member list; clearing and going offline remove it', () => {
    const dispatch = seed();
    act(() => t.root.render(withServices(<MemberList />)));
    expect(line('anna')).toBe('🎮 Играет в Dota 2');
    expect(line('boris')).toBeNull();
    expect(services.chat.getState().activities.bad).toBeUndefined();

    act(() => dispatch('ACTIVITY_UPDATE', { user_id: 'boris', game: 'Counter-Strike 2', since: 5 }));
    expect(line('boris')).toBe('🎮 Играет в Counter-Strike 2');
    act(() => dispatch('ACTIVITY_UPDATE', { user_id: 'boris', game: null, since: null }));
    expect(line('boris')).toBeNull();

    // Offline drops it; coming back does not bring it back by itself.
    act(() => dispatch('PRESENCE_UPDATE', { user_id: 'anna', status: 'offline' }));
    expect(line('anna')).toBeNull();
    act(() => dispatch('PRESENCE_UPDATE', { user_id: 'anna', status: 'online' }));
    expect(line('anna')).toBeNull();

    // A new READY replaces what was known.
    act(() => dispatch('ACTIVITY_UPDATE', { user_id: 'boris', game: 'Rust', since: 1 }));
    act(() => applyReady(services.chat, { ...READY, activities: [] }));
    expect(line('boris')).toBeNull();
  });

  it("the user's own panel shows the announced game, else the one detected here", () => {
    seed();
    const render = () =>
      act(() =>
        t.root.render(
          withServices(
            <Sidebar onInvite={() => undefined} onSettings={() => undefined} onFolder={() => undefined} />,
          ),
        ),
      );
    render();
    const own = () => t.host.querySelector('[data-testid="me-activity"]')?.textContent ?? null;
    expect(own()).toBe('🎮 Играет в Quake');
    act(() => services.chat.getState().setActivity('me', null));
    expect(own()).toBeNull();
    act(() => useGameStore.getState().setGame('Minecraft', 1));
    expect(own()).toBe('🎮 Играет в Minecraft');
  });
});

describe('privacy switch', () => {
  it('patches the visibility and takes it as the current user; a refusal leaves it', async () => {
    const bodies: unknown[] = [];
    let status = 200;
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init: RequestInit) => {
        expect(url).toBe('http://api.test/api/v1/users/me');
        expect(init.method).toBe('PATCH');
        const body = JSON.parse(String(init.body)) as Record<string, unknown>;
        bodies.push(body);
        const answer =
          status === 200
            ? { id: 'me', username: 'me', activity_visibility: body.activity_visibility }
            : { detail: 'Видимость активности: «all» или «none»' };
        return new Response(JSON.stringify(answer), {
          status,
          headers: { 'Content-Type': 'application/json' },
        });
      }),
    );
    services.session.getState().setUser({ id: 'me', username: 'me', activity_visibility: 'all' });
    act(() => t.root.render(withServices(<PrivacyTab />)));
    const box = () => t.host.querySelector('[data-testid="activity-visibility"]') as HTMLInputElement;
    expect(box().checked).toBe(true);

    await act(async () => box().click());
    expect(bodies).toEqual([{ activity_visibility: 'none' }]);
    expect(services.session.getState().user?.activity_visibility).toBe('none');
    expect(box().checked).toBe(false);

    status = 400;
    await act(async () => box().click());
    expect(bodies.at(-1)).toEqual({ activity_visibility: 'all' });
    expect(services.session.getState().user?.activity_visibility).toBe('none');
    expect(box().checked).toBe(false);
    expect(t.host.querySelector('[role="alert"]')?.textContent).toContain('Видимость');
  });
});
