// The client's long-lived objects, created once per page before anything renders.
import type { StoreApi } from 'zustand/vanilla';
import { createAuth } from '../auth/auth';
import { createApiClient } from '../api/client';
import { ApiError } from '../api/errors';
import { createSessionStore, followOtherWindows } from '../api/session';
import { createCommunityStore, parseGuild } from '../community/store';
import { linkGateway, type GatewayLink } from '../gateway/link';
import { SnapshotCache } from '../perms/cache';
import { createMessaging, type LinkHandler, type Services } from '../ui/services';
import { config, type DeploymentConfig } from '../core/config';
import { diagLog } from './diag';
import { listen as listenNative } from '../native/bridge';
import { detectHost, isDesktopHost } from '../native/host';
import { inviteJoinError, parseIncomingLink, PENDING_INVITE_KEY, type IncomingLink } from '../core/links';
import { createAppSettings } from './settings';
import { safeStorage, type KeyValueStore } from '../core/storage';
import { useVoiceStore } from '../voice/store';

export type { LinkHandler, Services };

export function createLinks(
  s: Omit<Services, 'links' | 'gateway'> & { gateway: () => GatewayLink },
): LinkHandler {
  const joining = new Set<string>();
  const pendingQr = createStoreLite<{ id: string | null }>({ id: null });
  async function joinInvite(code: string): Promise<void> {
    if (joining.has(code)) return;
    joining.add(code);
    const chat = s.chat.getState();
    try {
      let name = '';
      let previewId: string | null = null;
      try {
        const p = await s.client.api.get<Record<string, unknown>>(
          `/api/v1/invites/${encodeURIComponent(code)}`,
        );
        const g = p && typeof p.guild === 'object' ? parseGuild(p.guild) : null;
        name = g?.name ?? (typeof p?.guild_name === 'string' ? p.guild_name : '');
        previewId = g?.id ?? null;
      } catch (err) {
        if (err instanceof ApiError && err.status === 404) throw err;
      }
      const already = previewId !== null && previewId in s.chat.getState().guilds;
      const res = await s.client.api.post<Record<string, unknown>>(
        `/api/v1/invites/${encodeURIComponent(code)}/join`,
      );
      const g = parseGuild(res?.guild ?? res);
      if (!name && g) name = g.name;
      await s.gateway().loadGuilds();
      const gid = g?.id ?? (typeof res?.guild_id === 'string' ? res.guild_id : previewId);
      if (gid) s.chat.getState().selectGuild(gid);
      chat.notify(
        already || res?.already_member === true
          ? `Вы уже участник «${name}»`
          : `Вы вступили на сервер «${name}»`,
      );
    } catch (err) {
      const status = err instanceof ApiError ? err.status : undefined;
      const message = err instanceof ApiError ? err.message : undefined;
      chat.notify(inviteJoinError(status, message), 'error');
    } finally {
      joining.delete(code);
    }
  }
  return {
    pendingQr,
    joinInvite,
    async joinPending() {
      const code = s.storage.getItem(PENDING_INVITE_KEY);
      if (!code) return;
      s.storage.removeItem(PENDING_INVITE_KEY);
      await joinInvite(code);
    },
    handle(text: string) {
      const link: IncomingLink | null = parseIncomingLink(text);
      if (!link) return false;
      const signedIn = !!s.session.getState().accessToken;
      if (link.kind === 'qr') {
        if (signedIn) pendingQr.setState({ id: link.id });
      } else if (link.kind === 'template') {
        if (signedIn) s.chat.getState().notify('Шаблоны серверов появятся позже');
      } else if (signedIn) void joinInvite(link.code);
      else s.storage.setItem(PENDING_INVITE_KEY, link.code);
      return true;
    },
  };
}

function createStoreLite<T extends object>(initial: T): StoreApi<T> {
  let state = initial;
  const subs = new Set<(s: T, p: T) => void>();
  const api: StoreApi<T> = {
    getState: () => state,
    getInitialState: () => initial,
    setState: (partial) => {
      const prev = state;
      const next = typeof partial === 'function' ? (partial as (s: T) => Partial<T>)(state) : partial;
      state = { ...state, ...next };
      subs.forEach((fn) => fn(state, prev));
    },
    subscribe: (fn) => {
      subs.add(fn);
      return () => subs.delete(fn);
    },
  };
  return api;
}

export function createServices(
  cfg: DeploymentConfig = config,
  storage: KeyValueStore = safeStorage,
): Services {
  const settings = createAppSettings(storage, cfg);
  const session = createSessionStore(storage);
  if (typeof window !== 'undefined') followOtherWindows(session);
  const client = createApiClient({
    fetch: (...a) => fetch(...a),
    session,
    storage,
    apiBase: () => settings.getState().apiBase,
    clientVersion: cfg.clientVersion,
    log: (t) => diagLog.add('info', t),
  });
  const auth = createAuth({
    client,
    session,
    storage,
    app: detectHost() === 'phone' ? 'tide-android' : 'tide-desktop',
    deviceKind: detectHost() === 'phone' ? 'android' : cfg.deviceKind,
  });
  const chat = createCommunityStore();
  const snapshots = new SnapshotCache({ get: (p) => client.api.get(p) });
  let gateway: GatewayLink | null = null;
  const base = { cfg, storage, settings, session, client, auth, chat, snapshots };
  const links = createLinks({ ...base, gateway: () => gateway! });
  gateway = linkGateway({
    ...base,
    listenHost: isDesktopHost() ? (ev, fn) => void listenNative(ev, fn).catch(() => undefined) : undefined,
    // Joining counts: the microphone and relay steps may take seconds on a busy machine.
    inVoice: () => useVoiceStore.getState().channelId !== null,
  });
  const services: Services = { ...base, gateway, links, messaging: createMessaging() };
  // A code kept before sign-in is joined once a session exists.
  let had = !!session.getState().accessToken;
  session.subscribe((st) => {
    const has = !!st.accessToken;
    if (has && !had) void links.joinPending();
    had = has;
  });
  return services;
}
