// The service's LAN-room calls.
import type { ApiClient } from '../api/client';
import { parseRoom, type LanRoom } from './room';

export interface LanApi {
  /** The voice channel's room, or null. */
  get(channelId: string): Promise<LanRoom | null>;
  create(channelId: string, name: string): Promise<LanRoom>;
  join(roomId: string, publicKey: string, endpoint: string | null): Promise<{ room: LanRoom; ip: string }>;
  leave(roomId: string): Promise<LanRoom | null>;
  remove(roomId: string): Promise<void>;
}

const seg = encodeURIComponent;

function required(v: unknown): LanRoom {
  const room = parseRoom(v);
  if (!room) throw new Error('Сервер вернул неверный ответ');
  return room;
}

export function createLanApi(client: ApiClient): LanApi {
  const api = client.api;
  return {
    get: async (channelId) => parseRoom(await api.get(`/api/v1/voice/${seg(channelId)}/lan`)),
    create: async (channelId, name) =>
      required(await api.post(`/api/v1/voice/${seg(channelId)}/lan`, { name })),
    async join(roomId, publicKey, endpoint) {
      const body = await api.post<Record<string, unknown>>(`/api/v1/lan/${seg(roomId)}/join`, {
        public_key: publicKey,
        endpoint,
      });
      return { room: required(body?.room), ip: typeof body?.ip === 'string' ? body.ip : '' };
    },
    leave: async (roomId) => parseRoom(await api.delete(`/api/v1/lan/${seg(roomId)}/leave`)),
    remove: async (roomId) => {
      await api.delete(`/api/v1/lan/${seg(roomId)}`);
    },
  };
}
