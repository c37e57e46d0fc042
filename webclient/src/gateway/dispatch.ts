// Where each gateway event goes. Events of features that are not built yet are listed once with
// the no-op handler, so wiring one up is a one-line change.
import {
  idOf,
  parseActivity,
  parseGuild,
  parseMember,
  parsePresence,
  type CommunityStore,
  type DirectChannel,
  type VoiceState,
} from '../community/store';
import { applyRelation } from '../community/friends';

export interface DispatchContext {
  chat: CommunityStore;
  /** Gateway events that concern access snapshots (member changes, time-outs, access). */
  onAccessEvent?: (t: string, d: unknown) => void;
  /** The current user object changed. */
  onUserUpdate?: (patch: Record<string, unknown>) => void;
  /** The user's own voice room was dropped by the server. */
  onOwnVoiceLeft?: (guildId: string | null) => void;
  /** Re-broadcasts inside the page. */
  emitPageEvent?: (name: string, detail: unknown) => void;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
  displayName?: (userId: string) => string;
  /** The chat session's side of the gateway, while one runs. */
  chatSink?: () => ChatGatewaySink | null;
  now?: () => number;
}

/** What the chat session takes from the gateway. */
export interface ChatGatewaySink {
  /** New boxes wait in the mailbox. */
  mailNew(): void;
  /** An operation an integration (webhook or bot) posted through the service. */
  integrationMessage(op: Record<string, unknown>): void;
  /** Signalling of the message mesh; events of other rooms (voice) are ignored there. */
  meshEvent(t: string, d: Record<string, unknown>): void;
}

/** Mesh signalling events; voice and the message mesh each take those of their own rooms. */
export const RTC_EVENTS = [
  'RTC_PEERS',
  'RTC_PEER_JOINED',
  'RTC_PEER_LEFT',
  'RTC_SIGNAL',
  'RTC_RELAYED',
] as const;

type Handler = (d: Record<string, unknown>, ctx: DispatchContext) => void;

const noop: Handler = () => undefined;

const bool = (v: unknown) => v === true;

export function parseDm(v: Record<string, unknown>): DirectChannel | null {
  const id = idOf(v.id);
  if (!id) return null;
  const names: Record<string, string> = {};
  for (const u of Array.isArray(v.members) ? v.members : []) {
    const m = u && typeof u === 'object' ? parseMember(u) : null;
    if (m) names[m.user_id] = m.display_name;
  }
  return {
    id,
    type: typeof v.type === 'string' ? v.type : 'dm',
    name: typeof v.name === 'string' ? v.name : '',
    member_ids: Array.isArray(v.member_ids)
      ? v.member_ids.map(idOf).filter((x): x is string => x !== null)
      : [],
    names,
  };
}

const handlers: Record<string, Handler> = {
  PRESENCE_UPDATE: (d, { chat }) => {
    const user = idOf(d.user_id);
    if (user) chat.getState().setPresence(user, parsePresence(d.status));
  },
  RICH_PRESENCE_UPDATE: (d, { chat }) => {
    const user = idOf(d.user_id);
    if (user && !d.cleared) chat.getState().setPresence(user, 'online');
  },
  // {user_id, game, since}; a null game clears it.
  ACTIVITY_UPDATE: (d, { chat }) => {
    const user = idOf(d.user_id);
    if (user) chat.getState().setActivity(user, parseActivity(d));
  },
  // {user_id, type, since, user, status?}: one relationship as the user now sees it.
  FRIEND_UPDATE: (d, { chat }) => applyRelation(chat, d),
  USER_UPDATE: (d, ctx) => {
    const id = idOf(d.id);
    if (id && id === ctx.chat.getState().me) ctx.onUserUpdate?.(d);
  },
  GUILD_CREATE: (d, { chat }) => {
    const g = parseGuild(d);
    if (g) chat.getState().upsertGuild(g);
  },
  GUILD_UPDATE: (d, ctx) => {
    const id = idOf(d.guild_id) ?? idOf(d.id);
    if (!id) return;
    const patch: Record<string, unknown> = {};
    if (typeof d.name === 'string') patch.name = d.name;
    if (typeof d.icon_url === 'string' || d.icon_url === null) patch.icon_url = d.icon_url;
    if (typeof d.description === 'string') patch.description = d.description;
    const owner = idOf(d.owner_id);
    if (owner) patch.owner_id = owner;
    ctx.chat.getState().patchGuild(id, patch);
    ctx.onAccessEvent?.('GUILD_UPDATE', d);
  },
  GUILD_DELETE: (d, ctx) => {
    const id = idOf(d.guild_id) ?? idOf(d.id);
    if (!id) return;
    const s = ctx.chat.getState();
    const name = typeof d.name === 'string' ? d.name : (s.guilds[id]?.name ?? '');
    ctx.onOwnVoiceLeft?.(id);
    s.removeGuild(id);
    if (idOf(d.by) !== s.me) s.notify(`Сервер «${name}» удалён`);
  },
  GUILD_MEMBER_ADD: (d, ctx) => {
    const gid = idOf(d.guild_id);
    const m = parseMember(d);
    if (gid && m) ctx.chat.getState().addMember(gid, m);
    ctx.onAccessEvent?.('GUILD_MEMBER_ADD', d);
  },
  GUILD_MEMBER_REMOVE: (d, ctx) => {
    const gid = idOf(d.guild_id);
    const uid = idOf(d.user_id);
    if (!gid || !uid) return;
    const s = ctx.chat.getState();
    if (uid === s.me) {
      const name = s.guilds[gid]?.name ?? '';
      ctx.onOwnVoiceLeft?.(gid);
      s.removeGuild(gid);
      if (d.kind === 'ban') s.notify(`Вы заблокированы на сервере «${name}»`);
      else if (d.kind !== 'leave') s.notify(`Вас исключили с сервера «${name}»`);
    } else s.removeMember(gid, uid);
    ctx.onAccessEvent?.('GUILD_MEMBER_REMOVE', d);
  },
  GUILD_MEMBER_TIMEOUT: (d, ctx) => ctx.onAccessEvent?.('GUILD_MEMBER_TIMEOUT', d),
  GUILD_ACCESS_UPDATE: (d, ctx) => ctx.onAccessEvent?.('GUILD_ACCESS_UPDATE', d),
  CHANNEL_ICON_UPDATE: noop,
  VOICE_STATE: (d, ctx) => {
    const user = idOf(d.user_id);
    if (!user) return;
    const channel = idOf(d.channel_id);
    const s = ctx.chat.getState();
    if (!channel) {
      s.applyVoiceState({ user_id: user, channel_id: null });
      return;
    }
    const v: VoiceState = {
      user_id: user,
      channel_id: channel,
      guild_id: idOf(d.guild_id),
      muted: bool(d.muted),
      deafened: bool(d.deafened),
      streaming: bool(d.streaming),
      camera: bool(d.camera),
      server_muted: bool(d.server_muted),
      server_deafened: bool(d.server_deafened),
    };
    s.applyVoiceState(v);
  },
  DM_CHANNEL_UPDATE: (d, { chat }) => {
    const dm = parseDm(d);
    if (dm) chat.getState().upsertDm(dm);
  },
  DM_CHANNEL_DELETE: (d, { chat }) => {
    const id = idOf(d.id);
    if (id) chat.getState().removeDm(id);
  },
  // Ringing, answering and the call's notices belong to the calls controller, which hears every
  // event after this table; the store keeps who is in which call for the lists.
  CALL_RING: noop,
  CALL_STATE: (d, { chat }) => {
    const ch = idOf(d.channel_id);
    if (!ch) return;
    const users = Array.isArray(d.users) ? d.users.map(idOf).filter((x): x is string => x !== null) : [];
    chat.getState().setCall(ch, users);
  },
  CALL_DECLINED: noop,
  MAIL_NEW: (_d, ctx) => ctx.chatSink?.()?.mailNew(),
  INTEGRATION_MESSAGE: (d, ctx) => {
    const op = d.op;
    if (op && typeof op === 'object' && !Array.isArray(op))
      ctx.chatSink?.()?.integrationMessage(op as Record<string, unknown>);
  },
  // {channel_id, user_id}: the typing line shows who typed in the last seconds.
  TYPING_START: (d, ctx) => {
    const ch = idOf(d.channel_id);
    const user = idOf(d.user_id);
    if (!ch || !user || user === ctx.chat.getState().me) return;
    const at = ctx.now?.() ?? Date.now();
    ctx.chat.setState((s) => ({ typing: { ...s.typing, [ch]: { ...s.typing[ch], [user]: at } } }));
  },
  // Read pointers are kept per device next to the message logs; the service has none to sync.
  READ_STATE_UPDATE: noop,
  RECEIPT_UPDATE: noop,
  NOTIFY_PREFS: noop,
  DND_UPDATE: noop,
  ...Object.fromEntries(
    RTC_EVENTS.map((t): [string, Handler] => [t, (d, ctx) => ctx.chatSink?.()?.meshEvent(t, d)]),
  ),
  // {channel_id, room}: the LAN rooms of the main window hear it among the listeners.
  LAN_UPDATE: noop,
  STEAM_ORDER_QUEUE: (d, ctx) => ctx.emitPageEvent?.('ct-steam-queue', d),
  BUG_REPORT_QUEUE: (d, ctx) => ctx.emitPageEvent?.('ct-bug-queue', d),
};

// Message events of a service that stores messages. This one does not: messages, edits, reactions,
// pins and threads are operations that travel between the members (and through the mailbox), so
// these names are known and deliberately left alone.
const SERVICE_MESSAGES = [
  'MESSAGE_CREATE',
  'MESSAGE_UPDATE',
  'MESSAGE_DELETE',
  'MESSAGE_REACTION_ADD',
  'MESSAGE_REACTION_REMOVE',
  'CHANNEL_PINS_UPDATE',
  'THREAD_UPDATE',
  'THREAD_DELETE',
  'THREAD_ACTIVITY',
  'DM_MESSAGE_CREATE',
  'DM_MESSAGE_UPDATE',
  'DM_MESSAGE_DELETE',
];
for (const t of SERVICE_MESSAGES) handlers[t] = noop;

// Events whose features arrive later (streams, games ...). Listed so that the dispatcher knows
// them; each gets its handler when its feature lands.
const LATER = [
  'APPEARANCE_UPDATE',
  'QUICK_REPLIES_UPDATE',
  'APP_SETTINGS_UPDATE',
  'GUILD_EMOJI_UPDATE',
  'BOT_CONFIG_UPDATE',
  'BOT_DM',
  'SERVER_EVENT_UPDATE',
  'SERVER_EVENT_REMINDER',
  'ESPORTS_MATCH_REMINDER',
  'RUST_SERVER_WIPE',
  'RUSTPLUS_ALARM',
  'VOICE_KICKED',
  'VOICE_MOVE',
  'MUSIC_QUEUE',
  'WATCH_STATE',
  'PARTY_GAME_STATE',
  'STREAM_LIVE',
  'STREAM_UPDATE',
  'STREAM_END',
  'STREAM_VIEWERS',
  'STREAM_CHAT',
  'STREAM_EMOTE',
  'STREAM_POLL',
  'STREAM_CLIP',
  'STREAM_RAID',
  'STREAM_RAID_INCOMING',
  'STREAM_REDEMPTION',
  'STREAM_LIVE_NOTIFY',
  'SOUNDPAD_UPDATE',
  'QUEST_UPDATE',
  'STEAM_ORDER_UPDATE',
  'BUG_REPORT_UPDATE',
];
for (const t of LATER) handlers[t] ??= noop;

/** Extra listeners (voice mesh, message mesh) hear every event after the table. */
export type DispatchListener = (t: string, d: unknown) => void;

export function createDispatcher(ctx: DispatchContext, extra: Set<DispatchListener> = new Set()) {
  return (t: string, d: unknown): void => {
    const h = handlers[t];
    const body = d && typeof d === 'object' && !Array.isArray(d) ? (d as Record<string, unknown>) : null;
    if (h && body) {
      try {
        h(body, ctx);
      } catch (err) {
        console.error(`[gateway] handler ${t} failed`, err);
      }
    }
    extra.forEach((fn) => fn(t, d));
  };
}

export function knownEvent(t: string): boolean {
  return t in handlers;
}

/** READY: rebuilds the chat state from the guilds it carries. */
export function applyReady(chat: CommunityStore, d: unknown): void {
  const o = d && typeof d === 'object' ? (d as Record<string, unknown>) : {};
  const guilds = (Array.isArray(o.guilds) ? o.guilds : [])
    .map(parseGuild)
    .filter((g): g is NonNullable<typeof g> => g !== null);
  const s = chat.getState();
  s.setGuilds(guilds);
  const vs = Array.isArray(o.voice_states) ? o.voice_states : [];
  const fresh: Record<string, never> = {};
  chat.setState({ voiceStates: fresh, speaking: {} });
  const dispatch = createDispatcher({ chat });
  for (const v of vs) dispatch('VOICE_STATE', v);
  const presences = Array.isArray(o.presences) ? o.presences : [];
  for (const p of presences) dispatch('PRESENCE_UPDATE', p);
  s.setActivities({});
  const activities = Array.isArray(o.activities) ? o.activities : [];
  for (const a of activities) dispatch('ACTIVITY_UPDATE', a);
  const user = o.user && typeof o.user === 'object' ? (o.user as Record<string, unknown>) : null;
  const me = user ? idOf(user.id) : null;
  if (me) {
    s.setMe(me);
    s.setPresence(me, 'online');
  }
}
