// The peers' published device keys, fetched per user and cached for the session. A device that is
// not known yet is looked up again at most every 5 s, so a flood of unknown signatures cannot turn
// into a flood of requests.
import { bytesEqual, fromBase64Url } from '../core/bytes';
import type { KeyLookup } from '../chat/ports';

export const MISS_REFETCH_MS = 5000;
export const RELAY_DEVICE = 'relay';

export interface KeyDirectory {
  keyFor: KeyLookup;
  /** A key learned elsewhere (e.g. from a server access snapshot). */
  remember(user: string, device: string, key: Uint8Array): void;
  /** Told the user whose keys changed; answers the unsubscribe function. */
  subscribe(listener: (user: string) => void): () => void;
  /** The service's relay key that signs messages of integration senders. */
  relayKey(): Promise<Uint8Array | null>;
}

export interface KeyDirectoryDeps {
  get: (path: string) => Promise<unknown>;
  now?: () => number;
  log?: (text: string) => void;
}

interface Fetched {
  fetchedAt: number | null;
  inflight: Promise<void> | null;
}

export const isIntegrationSender = (user: string): boolean =>
  user.startsWith('wh:') || user.startsWith('bot:');

const keyOf = (text: unknown): Uint8Array | null => {
  const bytes = typeof text === 'string' ? fromBase64Url(text) : null;
  return bytes && bytes.length === 32 ? bytes : null;
};

export function createKeyDirectory(deps: KeyDirectoryDeps): KeyDirectory {
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? ((t: string) => console.warn(t));
  const keys = new Map<string, Map<string, Uint8Array>>();
  const fetches = new Map<string, Fetched>();
  const listeners = new Set<(user: string) => void>();
  const relay: Fetched & { key: Uint8Array | null } = { key: null, fetchedAt: null, inflight: null };

  function store(user: string, device: string, key: Uint8Array): boolean {
    let devices = keys.get(user);
    if (!devices) keys.set(user, (devices = new Map()));
    const old = devices.get(device);
    if (old && bytesEqual(old, key)) return false;
    devices.set(device, key);
    return true;
  }

  const notify = (user: string) => {
    for (const fn of [...listeners]) fn(user);
  };

  /** Runs `load` unless one is running or the last one was under 5 s ago; waits for the running one. */
  async function throttled(state: Fetched, load: () => Promise<void>): Promise<void> {
    if (state.inflight) return state.inflight;
    if (state.fetchedAt !== null && now() - state.fetchedAt < MISS_REFETCH_MS) return;
    state.fetchedAt = now();
    state.inflight = load()
      .catch((e: unknown) => log(`keys: lookup failed: ${String(e)}`))
      .finally(() => {
        state.inflight = null;
      });
    return state.inflight;
  }

  async function fetchUser(user: string): Promise<void> {
    const list = await deps.get(`/api/v1/users/${encodeURIComponent(user)}/keys`);
    if (!Array.isArray(list)) return;
    let changed = false;
    for (const entry of list) {
      if (!entry || typeof entry !== 'object') continue;
      const { device_id: device, public_key: publicKey } = entry as Record<string, unknown>;
      const key = keyOf(publicKey);
      if (typeof device === 'string' && device && key) changed = store(user, device, key) || changed;
    }
    if (changed) notify(user);
  }

  async function relayKey(): Promise<Uint8Array | null> {
    if (relay.key) return relay.key;
    await throttled(relay, async () => {
      const answer = await deps.get('/api/v1/relay-key');
      const key =
        answer && typeof answer === 'object' ? keyOf((answer as Record<string, unknown>).public_key) : null;
      if (key) relay.key = key;
    });
    return relay.key;
  }

  return {
    async keyFor(user, device) {
      if (typeof user !== 'string' || !user || typeof device !== 'string' || !device) return null;
      if (device === RELAY_DEVICE && isIntegrationSender(user)) return relayKey();
      const known = keys.get(user)?.get(device);
      if (known) return known;
      let state = fetches.get(user);
      if (!state) fetches.set(user, (state = { fetchedAt: null, inflight: null }));
      await throttled(state, () => fetchUser(user));
      return keys.get(user)?.get(device) ?? null;
    },
    remember(user, device, key) {
      if (key.length === 32 && store(user, device, key)) notify(user);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    relayKey,
  };
}
