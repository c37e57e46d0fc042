// The LAN rooms of the main window: the rooms the user has looked at, by voice channel, kept in
// step with the gateway's LAN_UPDATE, and the ports the panel works through.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { KeyValueStore } from '../core/storage';
import type { DispatchListener } from '../gateway/dispatch';
import type { LanApi } from './api';
import { forgetRoom } from './keys';
import { parseRoom, type LanRoom } from './room';

/** The host's tunnel commands; absent outside the desktop program. */
export interface TunnelBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

export interface LanRoomsState {
  /** channel id -> its room (null: none); a channel not listed was never read */
  rooms: Record<string, LanRoom | null>;
}

export interface LanSystemDeps {
  api: LanApi;
  storage: KeyValueStore;
  gatewayListeners: Set<DispatchListener>;
  bridge: Promise<TunnelBridge | null>;
  /** The signed-in user. */
  selfId(): string | null;
}

export interface LanSystem {
  store: StoreApi<LanRoomsState>;
  api: LanApi;
  storage: KeyValueStore;
  bridge: Promise<TunnelBridge | null>;
  selfId(): string | null;
  /** Replaces the channel's room; a room that is gone takes its kept key along. */
  setRoom(channelId: string, room: LanRoom | null): void;
  /** Reads the channel's room from the service. */
  load(channelId: string): Promise<LanRoom | null>;
  dispose(): void;
}

export function createLanSystem(deps: LanSystemDeps): LanSystem {
  const store = createStore<LanRoomsState>()(() => ({ rooms: {} }));
  const setRoom = (channelId: string, room: LanRoom | null) => {
    const before = store.getState().rooms[channelId];
    if (before && before.id !== room?.id) forgetRoom(deps.storage, before.id);
    store.setState((s) => ({ rooms: { ...s.rooms, [channelId]: room } }));
  };
  const load = async (channelId: string) => {
    const room = await deps.api.get(channelId);
    setRoom(channelId, room);
    return room;
  };
  let readySeen = false;
  const onDispatch: DispatchListener = (t, d) => {
    if (t === 'READY') {
      // After a reconnect, updates may have been missed: read again what is shown.
      if (readySeen)
        for (const ch of Object.keys(store.getState().rooms)) void load(ch).catch(() => undefined);
      readySeen = true;
      return;
    }
    if (t !== 'LAN_UPDATE' || !d || typeof d !== 'object') return;
    const o = d as Record<string, unknown>;
    if (typeof o.channel_id !== 'string' || !o.channel_id) return;
    setRoom(o.channel_id, o.room === null ? null : parseRoom(o.room));
  };
  deps.gatewayListeners.add(onDispatch);
  return {
    store,
    api: deps.api,
    storage: deps.storage,
    bridge: deps.bridge,
    selfId: deps.selfId,
    setRoom,
    load,
    dispose: () => void deps.gatewayListeners.delete(onDispatch),
  };
}
