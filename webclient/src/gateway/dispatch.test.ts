import { describe, expect, it } from 'vitest';
import { createCommunityStore } from '../community/store';
import { applyReady, createDispatcher, knownEvent, RTC_EVENTS, type ChatGatewaySink } from './dispatch';

function rig() {
  const chat = createCommunityStore();
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const access: string[] = [];
  const dispatch = createDispatcher({
    chat,
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    clearTimeout: () => undefined,
    onAccessEvent: (t) => access.push(t),
  });
  applyReady(chat, {
    user: { id: 'me' },
    guilds: [
      {
        id: 'g1',
        name: 'One',
        owner_id: 'me',
        channels: [
          { id: 'v', type: 'voice', position: 1 },
          { id: 't', type: 'text', position: 0 },
        ],
      },
      { id: 'g2', name: 'Two', channels: 'bad' },
      { name: 'no id' },
    ],
    voice_states: [{ user_id: 'u2', channel_id: 'v', guild_id: 'g1', muted: 1 }],
  });
  return { chat, dispatch, timers, access };
}

describe('dispatch', () => {
  it('READY rebuilds servers, selects the first one and its first text channel', () => {
    const { chat } = rig();
    const s = chat.getState();
    expect(s.guildOrder).toEqual(['g1', 'g2']);
    expect(s.selectedGuildId).toBe('g1');
    expect(s.selectedChannelId).toBe('t');
    expect(s.guilds.g2!.channels).toEqual([]);
    expect(s.voiceStates.u2).toMatchObject({ channel_id: 'v', muted: false });
    expect(s.me).toBe('me');
  });

  it('presence: default online, offline also clears the voice state', () => {
    const { chat, dispatch } = rig();
    dispatch('PRESENCE_UPDATE', { user_id: 'u2' });
    expect(chat.getState().presence.u2).toBe('online');
    dispatch('PRESENCE_UPDATE', { user_id: 'u2', status: 'offline' });
    expect(chat.getState().presence.u2).toBe('offline');
    expect(chat.getState().voiceStates.u2).toBeUndefined();
  });

  it('voice states are stored with boolean flags and removed without a channel', () => {
    const { chat, dispatch } = rig();
    dispatch('VOICE_STATE', { user_id: 'u3', channel_id: 'v', guild_id: 'g1', muted: true, camera: 'yes' });
    expect(chat.getState().voiceStates.u3).toMatchObject({ muted: true, camera: false, deafened: false });
    dispatch('VOICE_STATE', { user_id: 'u3', channel_id: 'v', server_muted: true, server_deafened: 1 });
    expect(chat.getState().voiceStates.u3).toMatchObject({ server_muted: true, server_deafened: false });
    dispatch('VOICE_STATE', { user_id: 'u3', channel_id: null });
    expect(chat.getState().voiceStates.u3).toBeUndefined();
  });

  it('members come and go; removal of the user drops the server with a notice', () => {
    const { chat, dispatch, access } = rig();
    dispatch('GUILD_MEMBER_ADD', { guild_id: 'g1', user_id: 'u4', username: 'dora' });
    expect(chat.getState().members.g1!.map((m) => m.username)).toEqual(['dora']);
    dispatch('GUILD_MEMBER_REMOVE', { guild_id: 'g1', user_id: 'u4', kind: 'kick' });
    expect(chat.getState().members.g1).toEqual([]);
    dispatch('GUILD_MEMBER_REMOVE', { guild_id: 'g1', user_id: 'me', kind: 'ban' });
    expect(chat.getState().guilds.g1).toBeUndefined();
    expect(chat.getState().selectedGuildId).toBe('g2');
    expect(chat.getState().notices.at(-1)!.text).toBe('Вы заблокированы на сервере «One»');
    expect(access).toEqual(['GUILD_MEMBER_ADD', 'GUILD_MEMBER_REMOVE', 'GUILD_MEMBER_REMOVE']);
  });

  it('a server deleted by someone else is announced, by the user not', () => {
    const { chat, dispatch } = rig();
    dispatch('GUILD_DELETE', { guild_id: 'g2', name: 'Two', by: 'me' });
    dispatch('GUILD_DELETE', { guild_id: 'g1', name: 'One', by: 'other' });
    expect(chat.getState().notices.map((n) => n.text)).toEqual(['Сервер «One» удалён']);
    expect(chat.getState().guildOrder).toEqual([]);
  });

  it("keeps who is in which call; ringing is the calls controller's", () => {
    const { chat, dispatch } = rig();
    dispatch('CALL_RING', { channel_id: 'c1', user_id: 'u2' });
    dispatch('CALL_STATE', { channel_id: 'c1', users: ['u2', 'me', 7] });
    expect(chat.getState().calls.c1).toEqual(['u2', 'me', '7']);
    dispatch('CALL_DECLINED', { channel_id: 'c1', user_id: 'u2' });
    expect(chat.getState().notices).toEqual([]);
    dispatch('CALL_STATE', { channel_id: 'c1', users: [] });
    expect(chat.getState().calls.c1).toBeUndefined();
  });

  it('ignores malformed payloads, unknown events, and knows later features', () => {
    const { chat, dispatch } = rig();
    const before = chat.getState();
    dispatch('PRESENCE_UPDATE', 'nope');
    dispatch('PRESENCE_UPDATE', { status: 'offline' });
    dispatch('SOMETHING_NEW', { x: 1 });
    dispatch('MESSAGE_CREATE', { id: 'm' });
    expect(chat.getState().presence).toEqual(before.presence);
    expect(knownEvent('STREAM_RAID')).toBe(true);
    expect(knownEvent('SOMETHING_NEW')).toBe(false);
  });

  describe('chat events', () => {
    function chatRig(withSink = true) {
      const chat = createCommunityStore();
      chat.getState().setMe('me');
      const got: Array<[string, unknown]> = [];
      const sink: ChatGatewaySink = {
        mailNew: () => got.push(['mail', null]),
        integrationMessage: (op) => got.push(['integration', op]),
        meshEvent: (t, d) => got.push([t, d]),
      };
      const heard: string[] = [];
      const dispatch = createDispatcher(
        { chat, chatSink: () => (withSink ? sink : null), now: () => 42 },
        new Set([(t: string) => heard.push(t)]),
      );
      return { chat, got, heard, dispatch };
    }

    it('routes the mailbox notice, integration operations and mesh signalling to the chat session', () => {
      const { got, heard, dispatch } = chatRig();
      dispatch('MAIL_NEW', {});
      dispatch('INTEGRATION_MESSAGE', { op: { k: 'msg', text: 'hi' } });
      dispatch('INTEGRATION_MESSAGE', { op: 'not an object' });
      dispatch('INTEGRATION_MESSAGE', { op: [1] });
      for (const t of RTC_EVENTS) dispatch(t, { channel_id: 'g1' });
      expect(got).toEqual([
        ['mail', null],
        ['integration', { k: 'msg', text: 'hi' }],
        ...RTC_EVENTS.map((t) => [t, { channel_id: 'g1' }]),
      ]);
      // The voice mesh keeps hearing every event through the extra listeners.
      expect(heard).toEqual(expect.arrayContaining([...RTC_EVENTS]));
    });

    it('without a chat session the events are dropped quietly', () => {
      const { chat, dispatch } = chatRig(false);
      const before = chat.getState();
      dispatch('MAIL_NEW', {});
      dispatch('RTC_SIGNAL', { channel_id: 'g1', from: 'u2' });
      expect(chat.getState()).toBe(before);
    });

    it('typing of others is stamped per channel; own echoes and malformed ones are not', () => {
      const { chat, dispatch } = chatRig();
      dispatch('TYPING_START', { channel_id: 'c1', user_id: 'u2' });
      dispatch('TYPING_START', { channel_id: 'c1', user_id: 'u3' });
      dispatch('TYPING_START', { channel_id: 'c1', user_id: 'me' });
      dispatch('TYPING_START', { channel_id: 'c2' });
      expect(chat.getState().typing).toEqual({ c1: { u2: 42, u3: 42 } });
    });

    it('message events of a storing service are known and change nothing', () => {
      const { chat, got, dispatch } = chatRig();
      const before = chat.getState();
      for (const t of ['MESSAGE_CREATE', 'DM_MESSAGE_CREATE', 'MESSAGE_DELETE', 'READ_STATE_UPDATE']) {
        expect(knownEvent(t)).toBe(true);
        dispatch(t, { id: 'm', channel_id: 'c1', content: 'x' });
      }
      expect(chat.getState()).toBe(before);
      expect(got).toEqual([]);
    });
  });
});
