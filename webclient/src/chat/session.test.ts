import { describe, expect, it } from 'vitest';
import type { ChatGatewaySink } from '../gateway/dispatch';
import { createChatSession, type AssembleContext, type ChatParts, type ChatSessionDeps } from './session';

interface FakeParts extends ChatParts {
  calls: string[];
  ctx: AssembleContext;
}

function fakeParts(ctx: AssembleContext): FakeParts {
  const calls: string[] = [];
  return {
    calls,
    ctx,
    mesh: {
      joinRoom: (r) => void calls.push(`join ${r}`),
      leaveRoom: (r) => void calls.push(`leave ${r}`),
      resync: () => void calls.push('resync'),
      networkChanged: () => void calls.push('network'),
      handleDispatch: (t, d) => {
        calls.push(`${t} ${(d as { channel_id: string }).channel_id}`);
        return true;
      },
    },
    mailbox: {
      start: async () => void calls.push('mail start'),
      fetch: async () => void calls.push('mail fetch'),
      requeueAfterReady: () => void calls.push('mail requeue'),
    },
    integrationMessage: (op) => void calls.push(`integration ${String(op.k)}`),
    dispose: () => void calls.push('dispose'),
  };
}

function rig(initialUser: string | null = 'u1') {
  const subs = { user: new Set<() => void>(), rooms: new Set<() => void>(), net: new Set<() => void>() };
  const state = { user: initialUser, rooms: ['g1', 'dm1'], connected: false, sent: [] as unknown[] };
  let sink: ChatGatewaySink | null = null;
  const listeners = new Set<(t: string, d: unknown) => void>();
  const built: FakeParts[] = [];
  const installed: Array<string | null> = [];
  let release: (() => void) | null = null;
  let hold = false;
  const deps: ChatSessionDeps<FakeParts> = {
    user: () => state.user,
    subscribeUser: (fn) => (subs.user.add(fn), () => subs.user.delete(fn)),
    rooms: () => state.rooms,
    subscribeRooms: (fn) => (subs.rooms.add(fn), () => subs.rooms.delete(fn)),
    gateway: {
      send: (t, d) => {
        if (!state.connected) return false;
        state.sent.push([t, d]);
        return true;
      },
      connected: () => state.connected,
      listeners,
      setChatSink: (s) => (sink = s),
    },
    iceReady: async () => undefined,
    assemble: async (ctx) => {
      if (hold) await new Promise<void>((r) => (release = r));
      const p = fakeParts(ctx);
      built.push(p);
      return p;
    },
    install: (p) => installed.push(p ? p.ctx.user : null),
    watchNetwork: (fn) => (subs.net.add(fn), () => subs.net.delete(fn)),
    log: () => undefined,
  };
  const emit = (set: Set<() => void>) => set.forEach((fn) => fn());
  return {
    state,
    built,
    installed,
    listeners,
    sink: () => sink,
    holdAssembly: () => (hold = true),
    release: () => release?.(),
    start: () => createChatSession(deps),
    signIn(user: string | null) {
      state.user = user;
      emit(subs.user);
    },
    setRooms(rooms: string[]) {
      state.rooms = rooms;
      emit(subs.rooms);
    },
    ready() {
      state.connected = true;
      listeners.forEach((fn) => fn('READY', {}));
    },
    network: () => emit(subs.net),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('chat session', () => {
  it('joins every server and conversation at sign-in and follows the lists', async () => {
    const r = rig();
    const s = r.start();
    await s.settled();
    const p = r.built[0]!;
    expect(p.calls).toEqual(['join g1', 'join dm1']);
    r.setRooms(['g1', 'g2', 'dm1']);
    r.setRooms(['g2', 'dm1', 'dm1']);
    r.setRooms(['dm1', 'g2']); // the same set in another order changes nothing
    expect(p.calls.slice(2)).toEqual(['join g2', 'leave g1']);
  });

  it('READY makes the gateway usable, resyncs and starts the mailbox once; later READYs refetch', async () => {
    const r = rig();
    const s = r.start();
    await s.settled();
    const p = r.built[0]!;
    expect(p.ctx.serverOk()).toBe(false);
    r.ready();
    await flush();
    expect(p.ctx.serverOk()).toBe(true);
    expect(p.calls.slice(2)).toEqual(['resync', 'mail start']);
    // The gateway drops: not usable until the next READY.
    r.state.connected = false;
    expect(p.ctx.serverOk()).toBe(false);
    expect(() => p.ctx.send('RTC_JOIN', {})).toThrow('Gateway offline');
    r.ready();
    await flush();
    expect(p.calls.slice(4)).toEqual(['resync', 'mail requeue', 'mail fetch']);
  });

  it('a READY that came before the parts were assembled still counts', async () => {
    const r = rig();
    r.holdAssembly();
    const s = r.start();
    r.ready();
    await flush();
    r.release();
    await s.settled();
    await flush();
    const p = r.built[0]!;
    expect(p.ctx.serverOk()).toBe(true);
    expect(p.calls).toEqual(['join g1', 'join dm1', 'resync', 'mail start']);
  });

  it('routes mesh signalling of its rooms only, the mailbox notice and integration operations', async () => {
    const r = rig();
    const s = r.start();
    await s.settled();
    const p = r.built[0]!;
    const sink = r.sink()!;
    sink.meshEvent('RTC_SIGNAL', { channel_id: 'g1', from: 'u2' });
    sink.meshEvent('RTC_PEERS', { channel_id: 'voice-channel', peers: ['u2'] });
    sink.meshEvent('RTC_PEERS', { peers: ['u2'] });
    sink.mailNew();
    sink.integrationMessage({ k: 'msg' });
    r.network();
    expect(p.calls.slice(2)).toEqual(['RTC_SIGNAL g1', 'mail fetch', 'integration msg', 'network']);
  });

  it('sign-out and a change of user take everything down; the new user starts afresh', async () => {
    const r = rig();
    const s = r.start();
    await s.settled();
    r.ready();
    await flush();
    r.signIn('u2');
    await s.settled();
    const [first, second] = r.built;
    expect(first!.calls.at(-1)).toBe('dispose');
    expect(second!.ctx.user).toBe('u2');
    await flush();
    // The connection of the new user reports READY again before its rooms are usable.
    expect(second!.calls).toContain('mail start');
    r.signIn(null);
    expect(second!.calls.at(-1)).toBe('dispose');
    expect(r.installed).toEqual(['u1', null, 'u2', null]);
    expect(s.parts()).toBeNull();
    // Events after sign-out go nowhere.
    r.sink()!.mailNew();
    r.network();
    expect(second!.calls.at(-1)).toBe('dispose');
  });

  it('parts assembled for a user who already signed out are thrown away', async () => {
    const r = rig();
    r.holdAssembly();
    const s = r.start();
    r.signIn(null);
    r.release();
    await s.settled();
    expect(r.built[0]!.calls).toEqual(['dispose']);
    expect(r.installed).toEqual([]);
  });

  it('dispose unplugs from the gateway', async () => {
    const r = rig();
    const s = r.start();
    await s.settled();
    s.dispose();
    expect(r.sink()).toBeNull();
    expect(r.listeners.size).toBe(0);
    expect(r.built[0]!.calls.at(-1)).toBe('dispose');
  });
});
