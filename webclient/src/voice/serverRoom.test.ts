import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { ServerRoomRules } from './serverRoom';
import { CHANNEL_GONE, REJOIN_AFTER_MS } from './serverRules';
import { initialVoiceState, useVoiceStore } from './store';

afterEach(() => useVoiceStore.setState({ ...initialVoiceState }));

function rig() {
  const clock = new FakeClock();
  const env = { room: 'v' as string | null, own: null as string | null };
  const mesh = {
    leave: vi.fn(() => {
      env.room = null;
    }),
    setServerMuted: vi.fn(),
    setServerDeafened: vi.fn(),
    resync: vi.fn(),
  };
  const sounds: string[] = [];
  const announced: string[] = [];
  const rules = new ServerRoomRules({
    mesh,
    store: useVoiceStore,
    room: () => env.room,
    roomGuild: () => 'g',
    me: () => 'me',
    ownVoiceChannel: () => env.own,
    playSound: (s) => sounds.push(s),
    announce: (text) => announced.push(text),
    clock: {
      setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
      clearTimeout: (h) => clock.clearTimeout(h),
      now: () => clock.now,
    },
  });
  return { announced, clock, env, mesh, rules, sounds };
}

const dropped = { user_id: 'me', channel_id: null, prev_channel_id: 'v', guild_id: 'g' };

describe('server room rules', () => {
  it('joins again 1500 ms after the service dropped us, unless it put us back or we left', () => {
    const cases: Array<[string, (e: ReturnType<typeof rig>['env']) => void, number]> = [
      ['still out of the room', () => undefined, 1],
      ['the service put us back', (e) => void (e.own = 'v'), 0],
      ['we left meanwhile', (e) => void (e.room = null), 0],
    ];
    for (const [name, meanwhile, resyncs] of cases) {
      const { clock, env, mesh, rules } = rig();
      rules.handleDispatch('VOICE_STATE', dropped);
      clock.advance(REJOIN_AFTER_MS - 1);
      expect(mesh.resync, name).not.toHaveBeenCalled();
      meanwhile(env);
      clock.advance(1);
      expect(mesh.resync, name).toHaveBeenCalledTimes(resyncs);
    }
  });

  it("leaving on the server's word shows why, and a disposed rule set re-joins nothing", () => {
    const { announced, clock, env, mesh, rules } = rig();
    rules.handleDispatch('VOICE_STATE', dropped);
    rules.handleDispatch('RTC_JOIN_DENIED', { channel_id: 'v', code: 'no_connect' });
    expect(mesh.leave).toHaveBeenCalledTimes(1);
    // A refusal shows in the room's own view, which stays.
    expect(useVoiceStore.getState().notice).toBeTruthy();
    expect(announced).toEqual([]);
    // A deleted channel takes its view along: the reason shows app-wide instead.
    env.room = 'v';
    rules.handleDispatch('CHANNEL_DELETE', { guild_id: 'g', channel_id: 'v' });
    expect(mesh.leave).toHaveBeenCalledTimes(2);
    expect(announced).toEqual([CHANNEL_GONE]);
    rules.dispose();
    clock.advance(REJOIN_AFTER_MS);
    expect(mesh.resync).not.toHaveBeenCalled();
  });

  it('passes the server mute and deafen on and sounds the comings and goings', () => {
    const { mesh, rules, sounds } = rig();
    rules.handleDispatch('VOICE_STATE', {
      user_id: 'me',
      channel_id: 'v',
      prev_channel_id: 'v',
      server_muted: true,
    });
    expect(mesh.setServerMuted).toHaveBeenLastCalledWith(true);
    expect(mesh.setServerDeafened).toHaveBeenLastCalledWith(false);
    rules.handleDispatch('VOICE_STATE', { user_id: 'bob', channel_id: 'v', prev_channel_id: null });
    rules.handleDispatch('VOICE_STATE', { user_id: 'bob', channel_id: null, prev_channel_id: 'v' });
    expect(sounds).toEqual(['join', 'leave']);
  });
});
