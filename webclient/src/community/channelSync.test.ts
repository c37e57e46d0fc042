import { describe, expect, it, vi } from 'vitest';
import { createDispatcher, type DispatchListener } from '../gateway/dispatch';
import { followChannelAccess } from './channelSync';
import { createCommunityStore, type Channel } from './store';

const ch = (id: string, position: number, type: 'text' | 'voice' = 'text'): Channel => ({
  id,
  guild_id: 'g1',
  name: id,
  type,
  position,
  is_private: false,
});

function setup() {
  const chat = createCommunityStore();
  chat.getState().setGuilds([
    {
      id: 'g1',
      name: 'G',
      owner_id: 'o',
      icon_url: null,
      description: '',
      channels: [ch('a', 0), ch('b', 1)],
    },
  ]);
  return chat;
}

describe('channel events from the gateway', () => {
  it('adds, moves and removes channels; the open channel falls back when it goes', () => {
    const chat = setup();
    const dispatch = createDispatcher({ chat });
    chat.getState().selectChannel('b');
    dispatch('CHANNEL_CREATE', {
      id: 'c',
      guild_id: 'g1',
      name: 'штаб',
      type: 'voice',
      position: 2,
      private: true,
    });
    dispatch('CHANNEL_UPDATE', { id: 'b', guild_id: 'g1', name: 'b2', type: 'text', position: -1 });
    const g = chat.getState().guilds.g1!;
    expect(g.channels.map((c) => [c.id, c.name])).toEqual([
      ['b', 'b2'],
      ['a', 'a'],
      ['c', 'штаб'],
    ]);
    expect(g.channels[2]!.is_private).toBe(true);
    // Payloads without a server or id, or for a server the user is not in, change nothing.
    dispatch('CHANNEL_CREATE', { id: 'x', name: 'x' });
    dispatch('CHANNEL_CREATE', { id: 'y', guild_id: 'other', name: 'y' });
    dispatch('CHANNEL_DELETE', { guild_id: 'g1' });
    expect(chat.getState().guilds.g1!.channels).toHaveLength(3);
    dispatch('CHANNEL_DELETE', { guild_id: 'g1', channel_id: 'b' });
    expect(chat.getState().guilds.g1!.channels.map((c) => c.id)).toEqual(['a', 'c']);
    expect(chat.getState().selectedChannelId).toBe('a');
  });
});

describe('channel list after an access change', () => {
  it('reloads once per burst and shows what the user may now see', async () => {
    const chat = setup();
    const listeners = new Set<DispatchListener>();
    let fire: (() => void) | null = null;
    const channels = vi.fn(async () => [ch('a', 0), ch('secret', 1)]);
    const stop = followChannelAccess({
      listeners,
      chat,
      api: { channels },
      setTimeout: (fn) => {
        fire = fn;
        return 1;
      },
      clearTimeout: () => {
        fire = null;
      },
    });
    const emit = (t: string, d: unknown) => listeners.forEach((l) => l(t, d));
    emit('GUILD_ACCESS_UPDATE', { guild_id: 'g1' });
    emit('GUILD_ACCESS_UPDATE', { guild_id: 'g1' });
    emit('GUILD_ACCESS_UPDATE', { guild_id: 'unknown' });
    emit('GUILD_MEMBER_ADD', { guild_id: 'g1' });
    expect(fire).not.toBeNull();
    fire!();
    await vi.waitFor(() =>
      expect(chat.getState().guilds.g1!.channels.map((c) => c.id)).toEqual(['a', 'secret']),
    );
    expect(channels).toHaveBeenCalledTimes(1);
    expect(channels).toHaveBeenCalledWith('g1');

    // A failed reload keeps what is shown.
    channels.mockRejectedValueOnce(new Error('offline'));
    emit('GUILD_ACCESS_UPDATE', { guild_id: 'g1' });
    fire!();
    await vi.waitFor(() => expect(channels).toHaveBeenCalledTimes(2));
    expect(chat.getState().guilds.g1!.channels.map((c) => c.id)).toEqual(['a', 'secret']);

    stop();
    expect(listeners.size).toBe(0);
  });
});
