// The text chat of the main window: the session that assembles each signed-in user's chat, the
// screens' service and store swapped in and out with it, the tray's unread notice and desktop
// notifications for new messages.
import { askAssistant } from '../assistant/localAssistant';
import { createChatSession, browserNetworkWatch, type ChatSession } from '../chat/session';
import { assembleUserChat, roomChannels, type UserChat } from '../chat/assemble';
import { xhrBlobTransport } from '../chat/files/relayBlob';
import { createChatNotifier } from '../chat/notify';
import { offlineChatService } from '../chat/service';
import { createChatStore, type ChatStore } from '../chat/store';
import { exposeForTests } from '../chat/testSurface';
import { relayOwnSpeaking } from '../chat/voiceRooms';
import { TrayNotice } from '../chat/trayNotice';
import { systemClock } from '../core/viewModel';
import type { NativeBridge } from '../native/bridge';
import { listen as listenNative } from '../native/bridge';
import { useGameStore } from '../native/games/store';
import { isDesktopHost } from '../native/host';
import type { SystemNotices } from '../native/notifications';
import { buildIceConfig } from '../voice/iceConfig';
import type { Services } from '../ui/services';
import type { VoiceWiring } from '../voice/setup';
import { useVoiceStore } from '../voice/store';

export interface ChatWiring {
  session: ChatSession<UserChat>;
  dispose(): void;
}

const roomsOf = (s: Services) => Object.keys(roomChannels(s.chat));

/** Shows a channel: its server and the channel, or the conversation. */
function showChannel(s: Services, channel: string): void {
  const st = s.chat.getState();
  for (const id of st.guildOrder) {
    if (st.guilds[id]?.channels.some((c) => c.id === channel)) {
      st.selectGuild(id);
      st.selectChannel(channel);
      return;
    }
  }
  if (st.dms.some((d) => d.id === channel)) st.openHome(channel);
}

export function startChat(
  s: Services,
  voice: VoiceWiring,
  bridge: Promise<NativeBridge | null>,
  notices: SystemNotices,
): ChatWiring {
  // The console feeds the diagnostic list as well.
  const log = (t: string) => console.warn(t);
  const relays = voice.system.mesh.relays;
  const settings = () => s.settings.getState();
  const now = () => Date.now() + (s.gateway.connection()?.clockOffset ?? 0);
  const iceConfig = (relayOnly: boolean): RTCConfiguration => {
    let apiHost = '';
    try {
      apiHost = new URL(settings().apiBase, location.href).hostname;
    } catch {
      /* no usable base: no extra STUN host */
    }
    const st = settings();
    return buildIceConfig({
      relay: relays.current(),
      apiHost,
      turnUrls: st.turnUrls,
      turnUsername: st.turnUsername,
      turnCredential: st.turnCredential,
      relayOnly,
    });
  };
  const attended = () => !document.hidden && document.hasFocus();
  const notify = createChatNotifier({
    context: () => {
      const st = settings();
      const me = s.chat.getState().me;
      return {
        policy: {
          desktopNotifications: st.desktopNotifications,
          dndUntil: st.dndUntil,
          guildNotify: st.guildNotify,
          channelNotify: st.channelNotify,
        },
        now: Date.now(),
        attended: attended(),
        quietActive: useGameStore.getState().quietActive,
        presenceDnd: me !== null && s.chat.getState().presence[me] === 'dnd',
      };
    },
    show: notices.show,
    open: (channel) => {
      window.focus();
      void bridge.then((b) => {
        const w = (
          b as { currentWindow?: () => Record<string, () => Promise<unknown>> } | null
        )?.currentWindow?.();
        if (!w) return;
        void w
          .unminimize?.()
          .then(() => w.show?.())
          .then(() => w.setFocus?.())
          .catch(() => undefined);
      });
      showChannel(s, channel);
    },
  });
  const tray = new TrayNotice({
    send: async (pair) => (await bridge)?.invoke('set_tray_unread', { ...pair }),
    focused: () => document.hasFocus(),
    clock: systemClock,
  });

  const messaging = s.messaging;
  let unfollowStore: (() => void) | null = null;
  let unexpose: (() => void) | null = null;
  let unrelaySpeaking: (() => void) | null = null;
  const follow = (store: ChatStore) => {
    unfollowStore?.();
    tray.update(store.getState().unread);
    unfollowStore = store.subscribe((st, prev) => {
      if (st.unread !== prev.unread) tray.update(st.unread);
    });
  };

  const session = createChatSession<UserChat>({
    user: () => (s.session.getState().accessToken ? s.session.getState().userId : null),
    subscribeUser: (fn) => s.session.subscribe(fn),
    rooms: () => roomsOf(s),
    subscribeRooms: (fn) =>
      s.chat.subscribe((st, prev) => {
        if (st.guilds !== prev.guilds || st.guildOrder !== prev.guildOrder || st.dms !== prev.dms) fn();
      }),
    gateway: {
      send: (t, d) => s.gateway.send(t, d),
      connected: () => s.gateway.connection()?.connected === true,
      listeners: s.gateway.listeners,
      setChatSink: (sink) => s.gateway.setChatSink(sink),
    },
    iceReady: (ms) => relays.waitFor(ms),
    assemble: (ctx) =>
      assembleUserChat(
        {
          api: s.client,
          storage: s.storage,
          localStorage: typeof localStorage === 'undefined' ? null : localStorage,
          community: s.chat,
          snapshots: s.snapshots,
          siteDomains: s.cfg.siteDomains,
          now,
          clock: systemClock,
          iceConfig,
          blobs: xhrBlobTransport({
            client: s.client,
            token: () => s.session.getState().accessToken,
            apiBase: () => settings().apiBase,
            clientVersion: s.cfg.clientVersion,
          }),
          ask: async ({ prompt, context, onText }) =>
            askAssistant(await bridge, { prompt, context, onText, agentDir: settings().corvinAgentPath }),
          notify: (n) => {
            const text = typeof n.op.text === 'string' ? n.op.text : '';
            const guild = s.chat
              .getState()
              .guildOrder.find((g) => s.chat.getState().guilds[g]?.channels.some((c) => c.id === n.channel));
            notify({ channel: n.channel, guild: guild ?? null, mention: n.mention, text });
          },
          reloadDirects: () => void s.gateway.loadDms(),
          onSpeaking: (peer, room, speaking) => s.chat.getState().setRelayedSpeaking(peer, room, speaking),
          log,
        },
        ctx,
      ),
    install: (parts) => {
      unexpose?.();
      unexpose = null;
      unrelaySpeaking?.();
      unrelaySpeaking = null;
      if (parts) {
        unrelaySpeaking = relayOwnSpeaking(useVoiceStore, parts.engine);
        messaging?.setState({ service: parts.engine, store: parts.store });
        follow(parts.store);
        unexpose = exposeForTests(s.storage, parts.test);
      } else {
        const idle = createChatStore();
        messaging?.setState({ service: offlineChatService, store: idle });
        follow(idle);
      }
    },
    watchNetwork: browserNetworkWatch(
      isDesktopHost()
        ? (event, fn) => {
            let off: (() => void) | null = null;
            let gone = false;
            void listenNative(event, fn)
              .then((u) => (gone ? u() : (off = u)))
              .catch(() => undefined);
            return () => {
              gone = true;
              off?.();
            };
          }
        : undefined,
    ),
    log,
  });
  return {
    session,
    dispose() {
      session.dispose();
      unrelaySpeaking?.();
      unfollowStore?.();
      unexpose?.();
      tray.dispose();
    },
  };
}
