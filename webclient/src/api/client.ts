// The one request function of the client: server choice, credentials, client version, the one-time
// refresh of an expired access token, and typed errors.
import { ApiError, apiErrorMessage } from './errors';
import { parseGrant, readStoredSession, type SessionStore } from './session';
import type { KeyValueStore } from '../core/storage';

export const REFRESH_LOCK = 'ct-auth-refresh';
export const TRUSTED_DEVICE_KEY = 'ct-trusted-device';

export type RefreshOutcome = 'ok' | 'invalid' | 'transient';

export interface LockManagerLike {
  request<T>(name: string, callback: () => Promise<T>): Promise<T>;
}

export interface ApiDeps {
  fetch: typeof fetch;
  session: SessionStore;
  storage: KeyValueStore;
  apiBase: () => string;
  clientVersion: string;
  sleep?: (ms: number) => Promise<void>;
  locks?: LockManagerLike | null;
  log?: (text: string) => void;
}

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
  /** Answer the body's bytes (an ArrayBuffer) instead of parsing it; errors are parsed as usual. */
  binary?: boolean;
}

export interface ApiClient {
  apiFetch<T = unknown>(path: string, options?: RequestOptions, allowRefresh?: boolean): Promise<T>;
  api: {
    get<T = unknown>(path: string): Promise<T>;
    post<T = unknown>(path: string, body?: unknown): Promise<T>;
    patch<T = unknown>(path: string, body?: unknown): Promise<T>;
    put<T = unknown>(path: string, body?: unknown): Promise<T>;
    delete<T = unknown>(path: string): Promise<T>;
    upload<T = unknown>(path: string, form: FormData): Promise<T>;
  };
  refreshSession(failedToken: string | null): Promise<boolean>;
  refreshOnce(failedToken: string | null): Promise<RefreshOutcome>;
}

function hasHeader(headers: Record<string, string>, name: string): boolean {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === lower);
}

async function parseBody(res: Response): Promise<unknown> {
  if (res.status === 204) return undefined;
  const text = await res.text();
  if (!text) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

export function defaultLocks(): LockManagerLike | null {
  const nav =
    typeof navigator !== 'undefined' ? (navigator as Navigator & { locks?: LockManagerLike }) : null;
  return nav?.locks && typeof nav.locks.request === 'function' ? nav.locks : null;
}

export function createApiClient(deps: ApiDeps): ApiClient {
  const sleep = deps.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  const locks = deps.locks === undefined ? defaultLocks() : deps.locks;
  let running: Promise<boolean> | null = null;

  async function apiFetch<T>(path: string, options: RequestOptions = {}, allowRefresh = true): Promise<T> {
    const url = path.startsWith('http') ? path : deps.apiBase() + path;
    const headers: Record<string, string> = { ...(options.headers ?? {}) };
    const token = deps.session.getState().accessToken;
    const sentToken = token && !hasHeader(headers, 'Authorization') ? token : null;
    if (sentToken) headers.Authorization = `Bearer ${sentToken}`;
    if (!hasHeader(headers, 'X-Client-Version')) headers['X-Client-Version'] = deps.clientVersion;
    const body = options.body ?? null;
    const isForm = typeof FormData !== 'undefined' && body instanceof FormData;
    if (body !== null && !isForm && !hasHeader(headers, 'Content-Type'))
      headers['Content-Type'] = 'application/json';
    if (path.includes('/auth/')) {
      const trusted = deps.storage.getItem(TRUSTED_DEVICE_KEY);
      if (trusted && !hasHeader(headers, 'X-Trusted-Device')) headers['X-Trusted-Device'] = trusted;
    }
    const res = await deps.fetch(url, {
      method: options.method ?? 'GET',
      headers,
      body,
      signal: options.signal,
    });
    if (res.status === 401 && allowRefresh && !path.includes('/auth/') && sentToken) {
      if (await refreshSession(sentToken)) return apiFetch<T>(path, options, false);
    }
    if (res.ok && options.binary) return (await res.arrayBuffer()) as T;
    const parsed = await parseBody(res);
    if (!res.ok) throw new ApiError(res.status, parsed, apiErrorMessage(res.status, parsed));
    return parsed as T;
  }

  const json = (method: string) =>
    function <T>(path: string, body?: unknown): Promise<T> {
      return apiFetch<T>(path, body === undefined ? { method } : { method, body: JSON.stringify(body) });
    };

  const api: ApiClient['api'] = {
    get: (path) => apiFetch(path),
    post: json('POST'),
    patch: json('PATCH'),
    put: json('PUT'),
    delete: (path) => apiFetch(path, { method: 'DELETE' }),
    upload: (path, form) => apiFetch(path, { method: 'POST', body: form }),
  };

  async function refreshAttempts(): Promise<RefreshOutcome> {
    const session = deps.session;
    for (let attempt = 0; attempt < 2; attempt++) {
      const { refreshToken, corvinToken } = session.getState();
      if (!refreshToken) return 'invalid';
      let res: Response;
      try {
        res = await deps.fetch(`${deps.apiBase()}/api/v1/auth/refresh`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Client-Version': deps.clientVersion },
          body: JSON.stringify(
            corvinToken
              ? { refresh_token: refreshToken, corvin_token: corvinToken }
              : { refresh_token: refreshToken },
          ),
        });
      } catch {
        if (attempt === 0) {
          await sleep(800);
          continue;
        }
        return 'transient';
      }
      if (res.ok) {
        const grant = parseGrant(await parseBody(res));
        if (!grant) return 'transient';
        session.getState().storeGrant(grant);
        return 'ok';
      }
      if (res.status === 401) {
        const stored = readStoredSession(deps.storage);
        if (stored.refreshToken && stored.refreshToken !== refreshToken) {
          session.getState().setTokens(stored.accessToken, stored.refreshToken);
          return 'ok';
        }
        session.getState().clear();
        return 'invalid';
      }
      if (res.status >= 500 && attempt === 0) {
        await sleep(1200);
        continue;
      }
      return 'transient';
    }
    return 'transient';
  }

  async function refreshOnceUnlocked(failedToken: string | null): Promise<RefreshOutcome> {
    const mem = deps.session.getState();
    const stored = readStoredSession(deps.storage);
    if (stored.refreshToken && stored.refreshToken !== mem.refreshToken) {
      mem.setTokens(stored.accessToken, stored.refreshToken);
      return 'ok';
    }
    if (failedToken !== null && failedToken !== mem.accessToken && mem.accessToken) return 'ok';
    if (!mem.refreshToken) return 'invalid';
    return refreshAttempts();
  }

  function refreshOnce(failedToken: string | null): Promise<RefreshOutcome> {
    if (!locks) return refreshOnceUnlocked(failedToken);
    return locks.request(REFRESH_LOCK, () => refreshOnceUnlocked(failedToken));
  }

  function refreshSession(failedToken: string | null): Promise<boolean> {
    if (!running) {
      running = refreshOnce(failedToken)
        .then((outcome) => {
          deps.log?.(`[auth] refresh: ${outcome}`);
          return outcome === 'ok';
        })
        .catch(() => false)
        .finally(() => {
          running = null;
        });
    }
    return running;
  }

  return { apiFetch, api, refreshSession, refreshOnce };
}
