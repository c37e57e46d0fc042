// The sign-in session, persisted under "corvin-auth" and shared by every window of the client.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { KeyValueStore } from '../core/storage';

export const AUTH_KEY = 'corvin-auth';

export interface Grant {
  access_token: string;
  refresh_token: string;
  user_id: string;
  username: string;
  expires_in?: number;
}

export interface CurrentUser {
  id: string;
  username: string;
  display_name?: string;
  avatar_url?: string | null;
  email?: string;
  is_guest?: boolean;
  [key: string]: unknown;
}

export interface SessionData {
  accessToken: string | null;
  refreshToken: string | null;
  userId: string | null;
  username: string | null;
  corvinToken: string | null;
}

export interface SessionState extends SessionData {
  user: CurrentUser | null;
  notice: string | null;
  storeGrant(grant: Grant): void;
  setTokens(access: string | null, refresh: string | null): void;
  setCorvinToken(token: string | null): void;
  setUser(user: CurrentUser | null): void;
  setNotice(notice: string | null): void;
  clear(notice?: string | null): void;
}

const EMPTY: SessionData = {
  accessToken: null,
  refreshToken: null,
  userId: null,
  username: null,
  corvinToken: null,
};

const str = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** Checks the shape of a token grant sent by the server. */
export function parseGrant(body: unknown): Grant | null {
  if (!body || typeof body !== 'object') return null;
  const b = body as Record<string, unknown>;
  if (typeof b.access_token !== 'string' || !b.access_token || typeof b.refresh_token !== 'string')
    return null;
  return {
    access_token: b.access_token,
    refresh_token: b.refresh_token,
    user_id: b.user_id === undefined || b.user_id === null ? '' : String(b.user_id),
    username: typeof b.username === 'string' ? b.username : '',
    expires_in: typeof b.expires_in === 'number' ? b.expires_in : undefined,
  };
}

/** Reads the persisted session as another window may have written it. */
export function readStoredSession(storage: KeyValueStore): SessionData {
  try {
    const parsed = JSON.parse(storage.getItem(AUTH_KEY) ?? 'null') as {
      state?: Record<string, unknown>;
    } | null;
    const s = parsed?.state ?? {};
    return {
      accessToken: str(s.accessToken),
      refreshToken: str(s.refreshToken),
      userId: str(s.userId),
      username: str(s.username),
      corvinToken: str(s.corvinToken),
    };
  } catch {
    return { ...EMPTY };
  }
}

export type SessionStore = StoreApi<SessionState> & { reload(): void };

export function createSessionStore(storage: KeyValueStore): SessionStore {
  const initial = readStoredSession(storage);
  const store = createStore<SessionState>()(
    persist(
      (set) => ({
        ...initial,
        user: null,
        notice: null,
        storeGrant: (g) =>
          set({
            accessToken: g.access_token,
            refreshToken: g.refresh_token || null,
            userId: g.user_id || null,
            username: g.username || null,
            notice: null,
          }),
        setTokens: (accessToken, refreshToken) => set({ accessToken, refreshToken }),
        setCorvinToken: (corvinToken) => set({ corvinToken }),
        setUser: (user) => set({ user }),
        setNotice: (notice) => set({ notice }),
        clear: (notice = null) => set({ ...EMPTY, user: null, notice }),
      }),
      {
        name: AUTH_KEY,
        version: 0,
        storage: createJSONStorage(() => storage),
        merge: (_persisted, current) => current,
        partialize: (s): SessionData => ({
          accessToken: s.accessToken,
          refreshToken: s.refreshToken,
          userId: s.userId,
          username: s.username,
          corvinToken: s.corvinToken,
        }),
      },
    ),
  );
  const reload = () => {
    const stored = readStoredSession(storage);
    const cur = store.getState();
    if (
      stored.accessToken !== cur.accessToken ||
      stored.refreshToken !== cur.refreshToken ||
      stored.corvinToken !== cur.corvinToken
    ) {
      // Another window signed in, refreshed or signed out.
      store.setState({ ...stored, ...(stored.accessToken ? {} : { user: null }) });
    }
  };
  return Object.assign(store, { reload });
}

/** Follows changes other windows make to the stored session. */
export function followOtherWindows(store: SessionStore, target: Window = window): () => void {
  const onStorage = (ev: StorageEvent) => {
    if (ev.key === AUTH_KEY || ev.key === null) store.reload();
  };
  target.addEventListener('storage', onStorage);
  return () => target.removeEventListener('storage', onStorage);
}
