// Friends, requests and blocks: the relationship as the service sends it, the lists of the
// friends page, and the calls that change a relationship. The store keeps one entry per user.
import type { ApiClient } from '../api/client';
import { apiErrorText } from '../api/errors';
import { ViewModel, systemClock, type Clock } from '../core/viewModel';
import { idOf, type CommunityStore, type Presence } from './store';

export type RelationType = 'friend' | 'incoming' | 'outgoing' | 'blocked';

export interface Relation {
  user_id: string;
  type: RelationType;
  username: string;
  display_name: string;
  since: string | null;
}

export type FriendsTab = 'all' | 'online' | 'pending' | 'blocked';

const TYPES: readonly string[] = ['friend', 'incoming', 'outgoing', 'blocked'];

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

/**
 * A relationship from the list or a FRIEND_UPDATE: {user_id, type, since, user, status?}. Type
 * "none" (or anything unknown) means the user is no longer in any list: answered as `gone`.
 */
export function parseRelation(
  v: unknown,
): { relation: Relation; status: Presence | null } | { gone: string } | null {
  const o = obj(v);
  const user = obj(o?.user);
  const id = idOf(o?.user_id) ?? idOf(user?.id);
  if (!o || !id) return null;
  if (typeof o.type !== 'string' || !TYPES.includes(o.type)) return { gone: id };
  const username = typeof user?.username === 'string' && user.username ? user.username : id;
  const display =
    typeof user?.display_name === 'string' && user.display_name.trim() ? user.display_name : username;
  const status = o.status === 'online' || o.status === 'offline' ? o.status : null;
  return {
    relation: {
      user_id: id,
      type: o.type as RelationType,
      username,
      display_name: display,
      since: typeof o.since === 'string' ? o.since : null,
    },
    status,
  };
}

/** Puts a list or event entry into the store: the relation and, for friends, their presence. */
export function applyRelation(chat: CommunityStore, v: unknown): void {
  const parsed = parseRelation(v);
  if (!parsed) return;
  const s = chat.getState();
  if ('gone' in parsed) {
    s.removeRelation(parsed.gone);
    return;
  }
  s.putRelation(parsed.relation);
  if (parsed.status) s.setPresence(parsed.relation.user_id, parsed.status);
}

/** The entries of one tab of the friends page, online first, then by name. */
export function friendsOf(
  relations: Record<string, Relation>,
  presence: Record<string, Presence>,
  tab: FriendsTab,
): Relation[] {
  const online = (r: Relation) => (presence[r.user_id] ?? 'offline') !== 'offline';
  const keep: Record<FriendsTab, (r: Relation) => boolean> = {
    all: (r) => r.type === 'friend',
    online: (r) => r.type === 'friend' && online(r),
    pending: (r) => r.type === 'incoming' || r.type === 'outgoing',
    blocked: (r) => r.type === 'blocked',
  };
  return Object.values(relations)
    .filter(keep[tab])
    .sort(
      (a, b) =>
        // Requests to answer come before the user's own.
        Number(b.type === 'incoming') - Number(a.type === 'incoming') ||
        Number(online(b)) - Number(online(a)) ||
        a.display_name.localeCompare(b.display_name),
    );
}

/** The number of requests waiting for the user's answer (the badge of the friends entry). */
export function pendingIncoming(relations: Record<string, Relation>): number {
  return Object.values(relations).filter((r) => r.type === 'incoming').length;
}

const F = '/api/v1/friends';
const enc = encodeURIComponent;

export async function loadFriends(client: ApiClient, chat: CommunityStore): Promise<void> {
  const body = await client.api.get<unknown>(F);
  const list = Array.isArray(body) ? body : [];
  chat.getState().setRelations({});
  for (const v of list) applyRelation(chat, v);
}

export type RelationAction = 'accept' | 'decline' | 'remove' | 'block' | 'unblock';

const ROUTES: Record<RelationAction, (id: string) => [method: 'post' | 'put' | 'delete', path: string]> = {
  accept: (id) => ['post', `${F}/requests/${enc(id)}/accept`],
  decline: (id) => ['post', `${F}/requests/${enc(id)}/decline`],
  remove: (id) => ['delete', `${F}/${enc(id)}`],
  block: (id) => ['put', `${F}/blocks/${enc(id)}`],
  unblock: (id) => ['delete', `${F}/blocks/${enc(id)}`],
};

/** Runs an action on the relationship with a user and applies the answer at once. */
export async function changeRelation(
  client: ApiClient,
  chat: CommunityStore,
  userId: string,
  action: RelationAction,
): Promise<void> {
  const [method, path] = ROUTES[action](userId);
  const body =
    method === 'delete' ? await client.api.delete<unknown>(path) : await client.api[method]<unknown>(path);
  applyRelation(chat, body ?? { user_id: userId, type: 'none' });
}

/** A friend request to a known user (from a profile card or a menu). */
export async function requestFriend(client: ApiClient, chat: CommunityStore, userId: string): Promise<void> {
  applyRelation(chat, await client.api.post<unknown>(`${F}/requests`, { user_id: userId }));
}

export interface AddFriendSnapshot {
  name: string;
  busy: boolean;
  /** The service's refusal, shown under the field; the typed name stays. */
  error: string | null;
  /** The name a request was just sent to. */
  sent: string | null;
}

/** The "add by name" form of the friends page. */
export class AddFriendModel extends ViewModel<AddFriendSnapshot> {
  constructor(
    private readonly client: ApiClient,
    private readonly chat: CommunityStore,
    clock: Clock = systemClock,
  ) {
    super({ name: '', busy: false, error: null, sent: null }, clock);
  }

  setName(name: string): void {
    this.update({ name, error: null, sent: null });
  }

  async submit(): Promise<void> {
    const name = this.snapshot.name.trim();
    if (this.snapshot.busy) return;
    if (!name) {
      this.update({ error: 'Введите имя пользователя' });
      return;
    }
    this.update({ busy: true, error: null, sent: null });
    try {
      const body = await this.client.api.post<unknown>(`${F}/requests`, { username: name });
      applyRelation(this.chat, body);
      this.update({ busy: false, name: '', sent: name });
    } catch (err) {
      this.update({ busy: false, error: apiErrorText(err) });
    }
  }
}
