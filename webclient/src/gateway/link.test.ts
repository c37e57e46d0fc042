import { describe, expect, it } from 'vitest';
import { createAuth } from '../auth/auth';
import { createApiClient } from '../api/client';
import { createSessionStore } from '../api/session';
import { buildConfig } from '../core/config';
import { createAppSettings } from '../boot/settings';
import { memoryStore } from '../core/storage';
import { until } from '../core/until';
import { SnapshotCache } from '../perms/cache';
import { createCommunityStore } from '../community/store';
import type { SocketLike } from './connection';
import { linkGateway, REVOKED_TEXT } from './link';
import { connectionStore } from './status';

class Sock implements SocketLike {
  readyState = 0;
  sent: Array<Record<string, unknown>> = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  constructor(readonly url: string) {}
  send(d: string) {
    this.sent.push(JSON.parse(d));
  }
  close(code = 1000) {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code, reason: '' });
  }
  serve(frames: unknown[]) {
    this.readyState = 1;
    this.onopen?.({});
    for (const f of frames) this.onmessage?.({ data: JSON.stringify(f) });
  }
}

// A connection opens its socket on the next turn of the event loop; one turn is enough to show a
// socket was not opened (timers of one delay run in order, however busy the machine is).
const nextTurn = () => new Promise((r) => setTimeout(r, 0));

function rig() {
  const storage = memoryStore();
  const cfg = buildConfig({ apiBase: 'https://api.test' });
  const settings = createAppSettings(storage, cfg);
  const session = createSessionStore(storage);
  const fetchFn = (async (url: string) => {
    if (url.endsWith('/api/v1/guilds'))
      return new Response(JSON.stringify([{ id: 'g1', name: 'One', channels: [] }]));
    if (url.includes('/members'))
      return new Response(JSON.stringify([{ user_id: 'u2', username: 'bo', online: true }]));
    return new Response('[]');
  }) as unknown as typeof fetch;
  const client = createApiClient({
    fetch: fetchFn,
    session,
    storage,
    apiBase: () => settings.getState().apiBase,
    clientVersion: 'x',
    locks: null,
  });
  const auth = createAuth({ client, session, storage, app: 'tide-desktop', deviceKind: 'tide-desktop' });
  const chat = createCommunityStore();
  const sockets: Sock[] = [];
  const link = linkGateway({
    session,
    settings,
    chat,
    client,
    auth,
    cfg,
    storage,
    snapshots: new SnapshotCache({
      get: async () => null,
      setTimeout: () => 0,
      clearTimeout: () => undefined,
    }),
    createSocket: (url) => {
      const s = new Sock(url);
      sockets.push(s);
      return s;
    },
  });
  const signIn = (token: string, user = 'u1') =>
    session
      .getState()
      .storeGrant({ access_token: token, refresh_token: `r-${token}`, user_id: user, username: user });
  return { link, session, chat, sockets, signIn };
}

describe('gateway with the session', () => {
  it('connects on sign-in, loads servers and members, and follows READY', async () => {
    const r = rig();
    expect(r.link.connection()).toBeNull();
    r.signIn('t1');
    await until(() => r.sockets.length === 1, { what: 'a socket' });
    expect(r.sockets[0]!.url).toBe('wss://api.test/gateway');
    r.sockets[0]!.serve([
      { op: 10, d: { heartbeat_interval: 30000 } },
      {
        op: 0,
        t: 'READY',
        d: { user: { id: 'u1' }, guilds: [{ id: 'g1', name: 'One', channels: [{ id: 'c', type: 'text' }] }] },
      },
    ]);
    expect(r.sockets[0]!.sent[0]).toEqual({ op: 2, d: { token: 't1' } });
    expect(connectionStore.getState().status).toBe('online');
    await until(() => r.chat.getState().members.g1 !== undefined, { what: 'members of g1' });
    expect(r.chat.getState().selectedGuildId).toBe('g1');
    expect(r.chat.getState().members.g1?.[0]?.username).toBe('bo');
    expect(r.chat.getState().presence.u2).toBe('online');
    r.link.dispose();
  });

  it('keeps the connection for a refreshed token and replaces it for another user', async () => {
    const r = rig();
    r.signIn('t1');
    await until(() => r.sockets.length === 1, { what: 'a socket' });
    r.sockets[0]!.serve([
      { op: 10, d: {} },
      { op: 0, t: 'READY', d: {} },
    ]);
    const first = r.link.connection();
    r.signIn('t2');
    await nextTurn();
    expect(r.link.connection()).toBe(first);
    expect(r.sockets).toHaveLength(1);
    r.signIn('t3', 'other');
    expect(r.link.connection()).not.toBe(first);
    await until(() => r.sockets.length === 2, { what: 'a second socket' });
    expect(r.sockets[0]!.readyState).toBe(3);
    r.link.dispose();
  });

  it('sign-out disconnects and resets the chat state; revocation signs out with a notice', async () => {
    const r = rig();
    r.signIn('t1');
    await until(() => r.sockets.length === 1, { what: 'a socket' });
    r.sockets[0]!.serve([
      { op: 10, d: {} },
      { op: 0, t: 'READY', d: { guilds: [{ id: 'g1', name: 'One' }] } },
    ]);
    r.sockets[0]!.onmessage?.({ data: JSON.stringify({ op: 40, d: { code: 4005, message: 'revoked' } }) });
    expect(r.session.getState().accessToken).toBeNull();
    expect(r.session.getState().notice).toBe(REVOKED_TEXT);
    expect(r.chat.getState().guildOrder).toEqual([]);
    expect(r.link.connection()).toBeNull();
    expect(connectionStore.getState().status).toBe('disconnected');
    r.link.dispose();
  });
});
