import { describe, expect, it, vi } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { CallController, createCallStore } from './controller';
import { RING_MS } from './machine';

function rig() {
  const clock = new FakeClock();
  const env = { room: null as string | null, finishJoin: () => {} };
  const voice = {
    join: vi.fn(
      (room: string) =>
        new Promise<void>((resolve) => {
          env.finishJoin = () => {
            env.room = room;
            resolve();
          };
        }),
    ),
    leave: vi.fn(() => void (env.room = null)),
    currentRoom: () => env.room,
  };
  const sent: Array<[string, Record<string, unknown>]> = [];
  const deps = {
    store: createCallStore(),
    clock: {
      setTimeout: (fn: () => void, ms: number) => clock.setTimeout(fn, ms),
      clearTimeout: (h: unknown) => clock.clearTimeout(h),
      now: () => clock.now,
    },
    me: () => 'me',
    voice,
    send: (t: string, d: Record<string, unknown>) => sent.push([t, d]) > 0,
    openDirect: vi.fn(async () => 'dm1'),
    membersOf: () => ['me', 'bob'],
    displayName: (id: string) => id.toUpperCase(),
    sounds: { play: vi.fn() },
    notice: vi.fn(),
    missed: vi.fn(),
    show: vi.fn(),
  };
  return { c: new CallController(deps), clock, env, voice, sent, deps };
}

describe('call controller', () => {
  it('rings for 45 s on its own clock, then reports a missed call and stops the ring', () => {
    const { c, clock, deps } = rig();
    c.handleDispatch('CALL_RING', { channel_id: 'dm1', user_id: 'bob' });
    expect(deps.show).toHaveBeenCalledOnce();
    expect(deps.sounds.play).toHaveBeenLastCalledWith('ring');
    clock.advance(RING_MS - 1);
    expect(deps.missed).not.toHaveBeenCalled();
    clock.advance(1);
    expect(deps.missed).toHaveBeenCalledWith('BOB', 'dm1');
    expect(deps.sounds.play).toHaveBeenLastCalledWith('none');
    expect(clock.pending).toBe(0);
  });

  it('a member card call opens the conversation and joins its call room; the join in flight is not a leave', async () => {
    const { c, env, voice, deps } = rig();
    await c.startCall('bob');
    expect(deps.openDirect).toHaveBeenCalledWith('bob');
    expect(voice.join).toHaveBeenCalledWith('call:dm1', 'BOB');
    c.roomChanged(null); // the voice store moves while the microphone starts
    expect(deps.store.getState().phase.kind).toBe('outgoing');
    env.finishJoin();
    // A macrotask turn runs every promise reaction of the finished join.
    await new Promise((r) => setTimeout(r, 0));
    c.handleDispatch('CALL_STATE', { channel_id: 'dm1', users: ['me', 'bob'] });
    expect(deps.store.getState().phase.kind).toBe('active');
    // Joining a server's voice channel instead ends the call here.
    env.room = 'voice-channel';
    c.roomChanged('voice-channel');
    expect(deps.store.getState().phase.kind).toBe('idle');
  });

  it('declining and a busy second ring go to the gateway; a decline heard names the user', () => {
    const { c, sent, deps } = rig();
    c.handleDispatch('CALL_RING', { channel_id: 'dm1', user_id: 'bob' });
    c.handleDispatch('CALL_RING', { channel_id: 'dm2', user_id: 'carol' });
    c.decline();
    expect(sent).toEqual([
      ['CALL_DECLINE', { channel_id: 'dm2', reason: 'busy' }],
      ['CALL_DECLINE', { channel_id: 'dm1' }],
    ]);
    c.handleDispatch('CALL_DECLINED', { channel_id: 'dm3', user_id: 'dave' });
    expect(deps.notice).toHaveBeenCalledWith('DAVE отклоняет звонок');
    // Malformed events change nothing.
    for (const bad of [null, [], { channel_id: 5 }, { users: 'x' }]) c.handleDispatch('CALL_STATE', bad);
    expect(deps.store.getState().phase.kind).toBe('idle');
  });
});
