// Relationships from the service into the store, the friends page's lists, and the calls and the
// "add by name" form against a fake service.
import { describe, expect, it } from 'vitest';
import { createSessionStore } from '../api/session';
import { testApiClient } from '../api/testClient';
import { memoryStore } from '../core/storage';
import { createDispatcher } from '../gateway/dispatch';
import { AddFriendModel, changeRelation, friendsOf, loadFriends, type Relation } from './friends';
import { createCommunityStore, type Presence } from './store';

type Reply = { status: number; body?: unknown };

/** A client whose fetch answers from a table and records every request. */
function rig(answer: (method: string, path: string, body: unknown) => Reply) {
  const sent: Array<{ method: string; path: string; body: unknown }> = [];
  const storage = memoryStore();
  const session = createSessionStore(storage);
  session.getState().setTokens('t', 'r');
  const fetch = (async (url: string, init: RequestInit) => {
    const path = url.replace('https://api.test', '');
    const method = init.method ?? 'GET';
    const body = typeof init.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined;
    sent.push({ method, path, body });
    const r = answer(method, path, body);
    return new Response(r.body === undefined ? null : JSON.stringify(r.body), {
      status: r.status,
      headers: { 'Content-Type': 'application/json' },
    });
  }) as typeof globalThis.fetch;
  const client = testApiClient({ fetch, session, storage });
  return { client, sent, chat: createCommunityStore() };
}

const entry = (id: string, type: string, extra: Record<string, unknown> = {}) => ({
  user_id: id,
  type,
  since: '2026-12-15T10:00:00.000Z',
  user: { id, username: id, display_name: id.toUpperCase() },
  ...extra,
});

describe('relationships in the store', () => {
  it('FRIEND_UPDATE adds, changes and removes one user, and a friend brings its presence', () => {
    const chat = createCommunityStore();
    const dispatch = createDispatcher({ chat });
    dispatch('FRIEND_UPDATE', entry('anna', 'incoming'));
    expect(chat.getState().relations.anna).toMatchObject({ type: 'incoming', display_name: 'ANNA' });
    expect(chat.getState().presence.anna).toBeUndefined();

    dispatch('FRIEND_UPDATE', entry('anna', 'friend', { status: 'online' }));
    expect(chat.getState().relations.anna?.type).toBe('friend');
    expect(chat.getState().presence.anna).toBe('online');

    dispatch('FRIEND_UPDATE', entry('anna', 'none'));
    expect(chat.getState().relations.anna).toBeUndefined();
    // Payloads without a user are ignored rather than stored under a bogus id.
    dispatch('FRIEND_UPDATE', { type: 'friend' });
    expect(Object.keys(chat.getState().relations)).toEqual([]);
  });

  it('loading the list replaces what was there', async () => {
    const { client, chat } = rig(() => ({
      status: 200,
      body: [entry('boris', 'friend', { status: 'offline' })],
    }));
    chat
      .getState()
      .putRelation({ user_id: 'old', type: 'friend', username: 'old', display_name: 'old', since: null });
    await loadFriends(client, chat);
    expect(Object.keys(chat.getState().relations)).toEqual(['boris']);
    expect(chat.getState().presence.boris).toBe('offline');
  });
});

describe('the lists of the friends page', () => {
  const rel = (user_id: string, type: Relation['type'], name = user_id): Relation => ({
    user_id,
    type,
    username: user_id,
    display_name: name,
    since: null,
  });
  const relations = Object.fromEntries(
    [
      rel('a', 'friend', 'Zed'),
      rel('b', 'friend', 'Amy'),
      rel('c', 'friend', 'Bob'),
      rel('d', 'outgoing', 'Dan'),
      rel('e', 'incoming', 'Eve'),
      rel('f', 'blocked', 'Fay'),
    ].map((r) => [r.user_id, r]),
  );
  const presence: Record<string, Presence> = { a: 'online', b: 'offline', c: 'dnd', f: 'online' };

  it.each([
    ['all', ['c', 'a', 'b']],
    ['online', ['c', 'a']],
    ['pending', ['e', 'd']],
    ['blocked', ['f']],
  ] as const)('%s: online first, requests to answer first, then by name', (tab, ids) => {
    expect(friendsOf(relations, presence, tab).map((r) => r.user_id)).toEqual(ids);
  });
});

describe('changing a relationship', () => {
  it.each([
    ['accept', 'POST', '/api/v1/friends/requests/u%2F1/accept'],
    ['decline', 'POST', '/api/v1/friends/requests/u%2F1/decline'],
    ['remove', 'DELETE', '/api/v1/friends/u%2F1'],
    ['block', 'PUT', '/api/v1/friends/blocks/u%2F1'],
    ['unblock', 'DELETE', '/api/v1/friends/blocks/u%2F1'],
  ] as const)('%s calls %s %s and applies the answer', async (action, method, path) => {
    const { client, chat, sent } = rig(() => ({
      status: 200,
      body: entry('u/1', action === 'block' ? 'blocked' : 'none'),
    }));
    chat
      .getState()
      .putRelation({ user_id: 'u/1', type: 'incoming', username: 'u', display_name: 'u', since: null });
    await changeRelation(client, chat, 'u/1', action);
    expect(sent).toEqual([expect.objectContaining({ method, path })]);
    expect(chat.getState().relations['u/1']?.type).toBe(action === 'block' ? 'blocked' : undefined);
  });
});

describe('add by name', () => {
  it('a refusal stays under the field with the typed name; a success clears it', async () => {
    let refuse = true;
    const { client, chat, sent } = rig((_m, _p, body) =>
      refuse
        ? { status: 403, body: { detail: 'Пользователь не принимает ваши заявки' } }
        : { status: 201, body: entry((body as { username: string }).username, 'outgoing') },
    );
    const model = new AddFriendModel(client, chat);
    model.setName('  boris ');
    await model.submit();
    expect(model.snapshot).toMatchObject({
      name: '  boris ',
      busy: false,
      error: 'Пользователь не принимает ваши заявки',
    });
    expect(sent[0]).toMatchObject({
      method: 'POST',
      path: '/api/v1/friends/requests',
      body: { username: 'boris' },
    });

    refuse = false;
    await model.submit();
    expect(model.snapshot).toMatchObject({ name: '', error: null, sent: 'boris' });
    expect(chat.getState().relations.boris?.type).toBe('outgoing');
  });

  it('an empty name is refused without asking the service', async () => {
    const { client, chat, sent } = rig(() => ({ status: 500 }));
    const model = new AddFriendModel(client, chat);
    model.setName('   ');
    await model.submit();
    expect(model.snapshot.error).toBe('Введите имя пользователя');
    expect(sent).toEqual([]);
  });
});
