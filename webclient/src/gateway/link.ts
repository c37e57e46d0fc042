// The gateway's life with the session: a connection while signed in, replaced for another user,
// dropped at sign-out; READY and dispatches go into the chat state.
import type { StoreApi } from 'zustand/vanilla';
import type { ApiClient } from '../api/client';
import type { Auth } from '../auth/auth';
import type { SessionStore } from '../api/session';
import { gatewayUrl, probeAndChoose } from '../api/servers';
import type { DeploymentConfig } from '../core/config';
import type { SettingsState } from '../core/settings';
import type { KeyValueStore } from '../core/storage';
import type { SnapshotCache } from '../perms/cache';
import {
  parseActivity,
  parseGuild,
  parseMember,
  parsePresence,
  type CommunityStore,
} from '../community/store';
import { loadFriends } from '../community/friends';
import { browserWakeHooks, GatewayConnection, type SocketLike } from './connection';
import { applyReady, createDispatcher, type ChatGatewaySink, type DispatchListener } from './dispatch';
import { connectionStore } from './status';

export const REVOKED_TEXT =
  'Сессия Corvin завершена (вход выполнен в другом приложении или токен отозван). Войдите снова.';

export interface GatewayLinkDeps {
  session: SessionStore;
  settings: StoreApi<SettingsState>;
  chat: CommunityStore;
  client: ApiClient;
  auth: Auth;
  cfg: DeploymentConfig;
  storage: KeyValueStore;
  snapshots: SnapshotCache;
  createSocket?: (url: string) => SocketLike;
  listenHost?: (event: string, fn: () => void) => void;
  /** The user sits in a voice room: the dead-connection limit is longer then. */
  inVoice?: () => boolean;
}

export interface GatewayLink {
  connection(): GatewayConnection | null;
  listeners: Set<DispatchListener>;
  send(t: string, d: unknown): boolean;
  /** The chat session plugs in here while it runs (null when it ends). */
  setChatSink(sink: ChatGatewaySink | null): void;
  loadGuilds(): Promise<void>;
  /** Reloads the direct conversations (a message came for one this client does not know). */
  loadDms(): Promise<void>;
  loadMembers(guildId: string): Promise<void>;
  dispose(): void;
}

const asList = (body: unknown, key: string): unknown[] => {
  if (Array.isArray(body)) return body;
  const v = body && typeof body === 'object' ? (body as Record<string, unknown>)[key] : undefined;
  return Array.isArray(v) ? v : [];
};

export function linkGateway(deps: GatewayLinkDeps): GatewayLink {
  const { session, chat, client } = deps;
  const listeners = new Set<DispatchListener>();
  let conn: GatewayConnection | null = null;
  let connUser: string | null = null;
  let chatSink: ChatGatewaySink | null = null;

  const dispatch = createDispatcher(
    {
      chat,
      chatSink: () => chatSink,
      onAccessEvent: (t, d) => deps.snapshots.onGatewayEvent(t, d),
      onUserUpdate: (patch) => {
        const u = session.getState().user;
        if (u) session.getState().setUser({ ...u, ...patch, id: u.id });
      },
      emitPageEvent: (name, detail) => window.dispatchEvent(new CustomEvent(name, { detail })),
      displayName: (id) => {
        for (const list of Object.values(chat.getState().members)) {
          const m = list.find((x) => x.user_id === id);
          if (m) return m.display_name;
        }
        return id;
      },
    },
    listeners,
  );

  async function loadGuilds(): Promise<void> {
    try {
      const body = await client.api.get<unknown>('/api/v1/guilds');
      const list = asList(body, 'guilds')
        .map(parseGuild)
        .filter((g): g is NonNullable<typeof g> => g !== null);
      chat.getState().setGuilds(list);
      deps.snapshots.ensure(list.map((g) => g.id));
    } catch (err) {
      console.warn('[guilds] list failed', err instanceof Error ? err.message : err);
    }
  }

  async function loadMembers(guildId: string): Promise<void> {
    try {
      const body = await client.api.get<unknown>(`/api/v1/guilds/${encodeURIComponent(guildId)}/members`);
      const raw = asList(body, 'members');
      const list = raw.map(parseMember).filter((m): m is NonNullable<typeof m> => m !== null);
      chat.getState().setMembers(guildId, list);
      raw.forEach((r, i) => {
        const o = r as Record<string, unknown>;
        const m = list[i];
        if (!m || !o) return;
        if (typeof o.status === 'string') chat.getState().setPresence(m.user_id, parsePresence(o.status));
        else if (typeof o.online === 'boolean')
          chat.getState().setPresence(m.user_id, o.online ? 'online' : 'offline');
        if ('activity' in o) chat.getState().setActivity(m.user_id, parseActivity(o.activity));
      });
    } catch (err) {
      console.warn('[guilds] members failed', err instanceof Error ? err.message : err);
    }
  }

  async function loadDms(): Promise<void> {
    try {
      const body = await client.api.get<unknown>('/api/v1/dms');
      const list = asList(body, 'channels');
      for (const d of list) dispatch('DM_CHANNEL_UPDATE', d);
    } catch {
      /* direct conversations are optional on this server */
    }
  }

  async function loadRelations(): Promise<void> {
    try {
      await loadFriends(client, chat);
    } catch (err) {
      console.warn('[friends] list failed', err instanceof Error ? err.message : err);
    }
  }

  // A member event carries ids only: the server's member list (names, roles, online flags) is
  // fetched again, once per burst of events.
  const memberReloads = new Map<string, ReturnType<typeof setTimeout>>();
  listeners.add((t, d) => {
    if (t !== 'GUILD_MEMBER_ADD' && t !== 'GUILD_MEMBER_REMOVE') return;
    const gid = d && typeof d === 'object' ? (d as Record<string, unknown>).guild_id : undefined;
    if (typeof gid !== 'string' || !(gid in chat.getState().members)) return;
    clearTimeout(memberReloads.get(gid));
    memberReloads.set(
      gid,
      setTimeout(() => {
        memberReloads.delete(gid);
        void loadMembers(gid);
      }, 250),
    );
  });

  const currentUrl = () => gatewayUrl(deps.settings.getState().apiBase);

  function start(token: string): void {
    conn?.disconnect();
    const c = new GatewayConnection(currentUrl(), {
      createSocket: deps.createSocket ?? ((url) => new WebSocket(url) as unknown as SocketLike),
      storage: deps.storage,
      installWakeHooks: browserWakeHooks((fn) => deps.listenHost?.('ct-network-changed', fn)),
      inVoice: deps.inVoice,
      slowLink: () => {
        const nc = (navigator as Navigator & { connection?: { type?: string; effectiveType?: string } })
          .connection;
        return nc?.type === 'cellular' || nc?.effectiveType === 'slow-2g' || nc?.effectiveType === '2g';
      },
    });
    conn = c;
    connUser = session.getState().userId;
    connectionStore.setState({ url: c.currentUrl, status: 'connecting', latency: null });
    c.setHandlers({
      status: (s) =>
        connectionStore.setState({ status: s, diagnostics: { ...c.diagnostics }, url: c.currentUrl }),
      latency: (ms) => connectionStore.setState({ latency: ms }),
      identifyExtras: () => {
        const ct = session.getState().corvinToken;
        return ct ? { corvin_token: ct } : {};
      },
      ready: (d) => {
        applyReady(chat, d);
        const gid = chat.getState().selectedGuildId;
        if (gid) void loadMembers(gid);
        deps.snapshots.ensure(chat.getState().guildOrder);
        void loadDms();
        void loadRelations();
        void deps.auth.loadUser();
        setTimeout(() => {
          try {
            c.send('CALL_SYNC', {});
          } catch {
            /* offline again */
          }
        }, 0);
      },
      dispatch: (t, d) => dispatch(t, d),
      tokenExpired: () => {
        void client.refreshSession(session.getState().accessToken);
      },
      revoked: () => {
        session.getState().clear(REVOKED_TEXT);
      },
      resolveUrl: async () => {
        const st = deps.settings;
        await probeAndChoose(
          { get: () => st.getState(), set: (p) => st.getState().update(p) },
          deps.cfg,
          { fetch: (...a) => fetch(...a), now: () => performance.now(), log: (t) => console.info(t) },
          true,
        ).catch(() => null);
        return currentUrl();
      },
    });
    c.connect(token);
    void loadGuilds();
    void loadDms();
  }

  function stop(): void {
    conn?.disconnect();
    conn = null;
    connUser = null;
    chat.getState().reset();
    connectionStore.setState({ status: 'disconnected', latency: null });
  }

  let lastToken: string | null = null;
  const onSession = () => {
    const { accessToken, userId } = session.getState();
    if (accessToken === lastToken) return;
    lastToken = accessToken;
    if (!accessToken) return stop();
    if (conn && connUser === userId) {
      // A refreshed grant: the running connection keeps going and uses it for its next identify.
      conn.connect(accessToken);
      return;
    }
    start(accessToken);
  };
  const unsub = session.subscribe(onSession);
  onSession();

  const unsubChat = chat.subscribe((s, prev) => {
    if (s.selectedGuildId && s.selectedGuildId !== prev.selectedGuildId) void loadMembers(s.selectedGuildId);
  });

  return {
    connection: () => conn,
    listeners,
    send(t, d) {
      try {
        conn?.send(t, d);
        return !!conn;
      } catch {
        return false;
      }
    },
    setChatSink(sink) {
      chatSink = sink;
    },
    loadGuilds,
    loadDms,
    loadMembers,
    dispose() {
      unsub();
      unsubChat();
      stop();
    },
  };
}
