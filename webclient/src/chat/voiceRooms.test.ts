import { describe, expect, it } from 'vitest';
import { createStore } from 'zustand/vanilla';
import { createCommunityStore } from '../community/store';
import { guild } from './testing/fixture';
import { relayOwnSpeaking, voiceRoomOf, type OwnVoice } from './voiceRooms';

describe('speaking relayed over the message mesh', () => {
  it('sends each change once, ends the old room on a move and on clean-up', () => {
    const voice = createStore<OwnVoice>(() => ({ channelId: null, selfSpeaking: false }));
    const sent: Array<[string, boolean]> = [];
    const stop = relayOwnSpeaking(voice, { relaySpeaking: (r, s) => sent.push([r, s]) });
    voice.setState({ selfSpeaking: true }); // not in a room: nothing to tell
    voice.setState({ channelId: 'v1' }); // joined while the soundpad already plays
    voice.setState({ selfSpeaking: true });
    voice.setState({ selfSpeaking: false });
    voice.setState({ selfSpeaking: true });
    voice.setState({ channelId: 'v2' });
    stop();
    voice.setState({ selfSpeaking: false });
    expect(sent).toEqual([
      ['v1', true],
      ['v1', false],
      ['v1', true],
      ['v1', false],
      ['v2', true],
      ['v2', false],
    ]);
  });

  it('keeps a relayed flag only for a member whose voice state is in that room', () => {
    const c = createCommunityStore();
    c.getState().setGuilds([guild('g1', ['t1'], 'o', ['v1'])]);
    c.getState().setDms([{ id: 'dm1', type: 'dm', name: 'dm1', member_ids: ['a', 'b'] }]);
    const state = (user: string, channel: string) => ({
      user_id: user,
      channel_id: channel,
      guild_id: null,
      muted: false,
      deafened: false,
      streaming: false,
      camera: false,
      server_muted: false,
    });
    c.getState().applyVoiceState(state('a', 'v1'));
    c.getState().applyVoiceState(state('b', 'dm1'));
    c.getState().setRelayedSpeaking('a', 'v1', true);
    c.getState().setRelayedSpeaking('a', 'v2', true);
    c.getState().setRelayedSpeaking('b', 'call:dm1', true);
    c.getState().setRelayedSpeaking('x', 'v1', true);
    expect(c.getState().speaking).toEqual({ a: true, b: true });
    const roomOf = voiceRoomOf(c);
    expect(['v1', 't1', 'call:dm1', 'call:nope', 'zz'].map(roomOf)).toEqual(['g1', null, 'dm1', null, null]);
  });
});
