// The service's soundpad library: the user's own sounds, their order, and their audio bytes. The
// audio is uploaded as the raw request body (name and volume in the query) and fetched with the
// session's credentials through the one request function.
import type { ApiClient } from '../api/client';

export interface Sound {
  id: string;
  name: string;
  volume: number; // 0..1
  size: number;
  contentType: string;
  createdAt: string;
}

export interface SoundpadApi {
  list(): Promise<Sound[]>;
  upload(audio: Blob, name: string, volume?: number): Promise<Sound>;
  update(id: string, patch: { name?: string; volume?: number }): Promise<Sound>;
  remove(id: string): Promise<void>;
  reorder(ids: string[]): Promise<Sound[]>;
  audio(id: string): Promise<ArrayBuffer>;
}

const BASE = '/api/v1/soundpad';

export function parseSound(v: unknown): Sound | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.id !== 'string' || !o.id || typeof o.name !== 'string') return null;
  const volume = typeof o.volume === 'number' && Number.isFinite(o.volume) ? o.volume : 1;
  return {
    id: o.id,
    name: o.name,
    volume: Math.min(1, Math.max(0, volume)),
    size: typeof o.size === 'number' ? o.size : 0,
    contentType: typeof o.content_type === 'string' ? o.content_type : '',
    createdAt: typeof o.created_at === 'string' ? o.created_at : '',
  };
}

export function parseSoundList(v: unknown): Sound[] {
  const list = Array.isArray(v) ? v : [];
  return list.map(parseSound).filter((s): s is Sound => s !== null);
}

function expectSound(v: unknown): Sound {
  const s = parseSound(v);
  if (!s) throw new Error('Сервер вернул неверный ответ');
  return s;
}

export function createSoundpadApi(client: Pick<ApiClient, 'api' | 'apiFetch'>): SoundpadApi {
  const sound = (id: string) => `${BASE}/sounds/${encodeURIComponent(id)}`;
  return {
    list: async () => parseSoundList(await client.api.get(`${BASE}/sounds`)),
    async upload(audio, name, volume) {
      const q = new URLSearchParams({ name });
      if (volume !== undefined) q.set('volume', String(volume));
      const res = await client.apiFetch(`${BASE}/sounds?${q.toString()}`, {
        method: 'POST',
        body: audio,
        headers: { 'Content-Type': 'application/octet-stream' },
      });
      return expectSound(res);
    },
    update: async (id, patch) => expectSound(await client.api.patch(sound(id), patch)),
    async remove(id) {
      await client.api.delete(sound(id));
    },
    reorder: async (ids) => parseSoundList(await client.api.put(`${BASE}/order`, { ids })),
    audio: (id) => client.apiFetch<ArrayBuffer>(`${sound(id)}/audio`, { binary: true }),
  };
}
