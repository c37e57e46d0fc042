import { afterEach, describe, expect, it, vi } from 'vitest';
import { testApiClient } from '../api/testClient';
import { createSessionStore } from '../api/session';
import { createCommunityStore } from '../community/store';
import type { GatewayLink } from '../gateway/link';
import { createLinks, createServices } from './app';
import { buildConfig } from '../core/config';
import { initialVoiceState, useVoiceStore } from '../voice/store';
import { PENDING_INVITE_KEY } from '../core/links';
import { memoryStore } from '../core/storage';

function rig(signedIn: boolean, joinStatus = 200) {
  const storage = memoryStore();
  const session = createSessionStore(storage);
  if (signedIn)
    session.getState().storeGrant({ access_token: 'A', refresh_token: 'R', user_id: 'me', username: 'me' });
  const calls: string[] = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    const path = url.replace('https://api.test', '');
    calls.push(`${init.method ?? 'GET'} ${path}`);
    if (path === '/api/v1/invites/ABCD')
      return new Response(JSON.stringify({ code: 'ABCD', guild: { id: 'g9', name: 'Кот' } }));
    if (path === '/api/v1/invites/ABCD/join') {
      return joinStatus === 200
        ? new Response(JSON.stringify({ id: 'g9', name: 'Кот', channels: [] }))
        : new Response(JSON.stringify({ detail: 'Вы заблокированы на этом сервере' }), {
            status: joinStatus,
          });
    }
    return new Response('{}', { status: 404 });
  }) as unknown as typeof fetch;
  const client = testApiClient({
    fetch: fetchFn,
    session,
    storage,
    clientVersion: 'x',
  });
  const chat = createCommunityStore();
  const gateway = {
    loadGuilds: async () => {
      calls.push('reload');
      chat
        .getState()
        .setGuilds([{ id: 'g9', name: 'Кот', owner_id: '', icon_url: null, description: '', channels: [] }]);
    },
  } as unknown as GatewayLink;
  const links = createLinks({
    storage,
    session,
    client,
    chat,
    gateway: () => gateway,
  } as unknown as Parameters<typeof createLinks>[0]);
  return { links, storage, chat, calls };
}

describe('incoming link handling', () => {
  it('keeps an invite for after sign-in when signed out', () => {
    const r = rig(false);
    expect(r.links.handle('corvintide://invite/abcd')).toBe(true);
    expect(r.storage.getItem(PENDING_INVITE_KEY)).toBe('ABCD');
    expect(r.calls).toEqual([]);
  });

  it('joins at once when signed in, selects the server and says so', async () => {
    const r = rig(true);
    await r.links.joinInvite('ABCD');
    expect(r.calls).toEqual(['GET /api/v1/invites/ABCD', 'POST /api/v1/invites/ABCD/join', 'reload']);
    expect(r.chat.getState().selectedGuildId).toBe('g9');
    expect(r.chat.getState().notices.at(-1)!.text).toBe('Вы вступили на сервер «Кот»');
    await r.links.joinInvite('ABCD');
    expect(r.chat.getState().notices.at(-1)!.text).toBe('Вы уже участник «Кот»');
  });

  it('joins a kept invite once after sign-in and shows the server message on failure', async () => {
    const r = rig(true, 403);
    r.storage.setItem(PENDING_INVITE_KEY, 'ABCD');
    await Promise.all([r.links.joinPending(), r.links.joinInvite('ABCD')]);
    expect(r.storage.getItem(PENDING_INVITE_KEY)).toBeNull();
    expect(r.calls.filter((c) => c.startsWith('POST'))).toHaveLength(1);
    expect(r.chat.getState().notices.at(-1)).toMatchObject({
      text: 'Вы заблокированы на этом сервере',
      kind: 'error',
    });
  });

  it('opens the approval for a QR sign-in link only when signed in', () => {
    const id = '123e4567-e89b-12d3-a456-426614174000';
    const out = rig(false);
    out.links.handle(`corvintide://qr-login/${id}`);
    expect(out.links.pendingQr.getState().id).toBeNull();
    const inn = rig(true);
    inn.links.handle(`https://tide.example/#qr-login/${id}`);
    expect(inn.links.pendingQr.getState().id).toBe(id);
  });
});

// The real services of a window over a fake socket: what the gateway's watchdog hears about voice
// comes from the voice store the room writes, not from a flag a test sets on the connection.
describe('gateway watchdog and the voice room', () => {
  class Sock {
    static all: Sock[] = [];
    readyState = 0;
    closedWith: number | null = null;
    onopen: ((e: unknown) => void) | null = null;
    onmessage: ((e: { data: string }) => void) | null = null;
    onclose: ((e: { code: number; reason: string }) => void) | null = null;
    onerror: ((e: unknown) => void) | null = null;
    constructor(readonly url: string) {
      Sock.all.push(this);
    }
    send() {}
    close(code = 1000) {
      if (this.readyState === 3) return;
      this.readyState = 3;
      this.closedWith = code;
      this.onclose?.({ code, reason: '' });
    }
    serve(frames: unknown[]) {
      this.readyState = 1;
      this.onopen?.({});
      for (const f of frames) this.onmessage?.({ data: JSON.stringify(f) });
    }
  }

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    useVoiceStore.setState(initialVoiceState, true);
    Sock.all = [];
  });

  it('keeps an unanswered connection for 25 s while in voice and drops it at 10 s outside', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('WebSocket', Sock);
    vi.stubGlobal('fetch', async () => new Response('[]'));
    const services = createServices(buildConfig({ apiBase: 'https://api.test' }), memoryStore());
    services.session
      .getState()
      .storeGrant({ access_token: 'A', refresh_token: 'R', user_id: 'me', username: 'me' });
    await vi.advanceTimersByTimeAsync(0);
    const sock = Sock.all.at(-1)!;
    sock.serve([
      { op: 10, d: { heartbeat_interval: 60_000 } },
      { op: 0, t: 'READY', d: {} },
    ]);
    // Joining counts as in voice: the room takes its first steps before it is entered.
    useVoiceStore.setState({ channelId: 'v1', joining: true });
    // The first heartbeat goes out 500 ms after identify and is never answered.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(sock.closedWith).toBeNull();
    useVoiceStore.setState({ channelId: null, joining: false });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sock.closedWith).toBe(4000);
    services.gateway.dispose();
  });
});
