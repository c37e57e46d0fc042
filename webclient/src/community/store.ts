// What the gateway and the REST calls tell about servers, channels, members, presence, voice,
// direct conversations and calls. Every payload is checked before it lands here.
import { callRoom } from '../calls/rooms';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Relation } from './friends';

export interface Channel {
  id: string;
  guild_id: string;
  name: string;
  type: 'text' | 'voice';
  position: number;
  is_private: boolean;
}
export interface Guild {
  id: string;
  name: string;
  owner_id: string;
  icon_url: string | null;
  description: string;
  channels: Channel[];
}
export interface GuildMember {
  user_id: string;
  username: string;
  display_name: string;
  role_ids: string[];
  timeout_until: string | null;
}
export interface VoiceState {
  user_id: string;
  channel_id: string;
  guild_id: string | null;
  muted: boolean;
  deafened: boolean;
  streaming: boolean;
  camera: boolean;
  server_muted: boolean;
  server_deafened?: boolean;
}
export interface DirectChannel {
  id: string;
  type: string;
  name: string;
  member_ids: string[];
  /** Display names of the members as the service sent them (user id -> name). */
  names?: Record<string, string>;
}
export interface Notice {
  id: number;
  text: string;
  kind: 'info' | 'error';
}

export type Presence = 'online' | 'idle' | 'dnd' | 'offline';

/** The game a user plays, as the service announces it. */
export interface Activity {
  game: string;
  since: number | null;
}

export interface ChatState {
  me: string | null;
  guilds: Record<string, Guild>;
  guildOrder: string[];
  selectedGuildId: string | null;
  selectedChannelId: string | null;
  /** The home view (direct conversations) is shown in place of a server. */
  home: boolean;
  selectedDmId: string | null;
  members: Record<string, GuildMember[]>;
  presence: Record<string, Presence>;
  /** user id -> the game being played; gone when cleared, lapsed or the user went offline. */
  activities: Record<string, Activity>;
  voiceStates: Record<string, VoiceState>;
  speaking: Record<string, boolean>;
  dms: DirectChannel[];
  calls: Record<string, string[]>;
  typing: Record<string, Record<string, number>>;
  notices: Notice[];
  /** Friends, requests either way and the user's blocks, by the other user's id. */
  relations: Record<string, Relation>;
}

export interface ChatActions {
  reset(): void;
  setMe(id: string | null): void;
  setGuilds(list: Guild[]): void;
  upsertGuild(g: Guild): void;
  patchGuild(id: string, patch: Partial<Guild>): void;
  removeGuild(id: string): void;
  selectGuild(id: string | null): void;
  selectChannel(id: string | null): void;
  /** Shows the direct conversations, with this one open (the one open before when not given). */
  openHome(dmId?: string | null): void;
  setMembers(guildId: string, list: GuildMember[]): void;
  addMember(guildId: string, m: GuildMember): void;
  removeMember(guildId: string, userId: string): void;
  setPresence(userId: string, status: Presence): void;
  setActivity(userId: string, activity: Activity | null): void;
  /** READY replaces every known activity. */
  setActivities(list: Record<string, Activity>): void;
  applyVoiceState(v: VoiceState | { user_id: string; channel_id: null }): void;
  /** A member's speaking as relayed over the message mesh; kept only while the member's voice
   *  state puts them in that voice room. */
  setRelayedSpeaking(userId: string, voiceRoom: string, speaking: boolean): void;
  setDms(list: DirectChannel[]): void;
  upsertDm(d: DirectChannel): void;
  removeDm(id: string): void;
  setCall(channelId: string, users: string[]): void;
  notify(text: string, kind?: Notice['kind']): void;
  dismiss(id: number): void;
  setRelations(relations: Record<string, Relation>): void;
  putRelation(r: Relation): void;
  removeRelation(userId: string): void;
}

export type CommunityState = ChatState & ChatActions;
export type CommunityStore = StoreApi<CommunityState>;

const empty = (): ChatState => ({
  me: null,
  guilds: {},
  guildOrder: [],
  selectedGuildId: null,
  selectedChannelId: null,
  home: false,
  selectedDmId: null,
  members: {},
  presence: {},
  activities: {},
  voiceStates: {},
  speaking: {},
  dms: [],
  calls: {},
  typing: {},
  notices: [],
  relations: {},
});

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
export const idOf = (v: unknown): string | null =>
  typeof v === 'string' && v ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : null;
const text = (v: unknown, d = ''): string => (typeof v === 'string' ? v : d);

export function parseChannel(v: unknown, guildId: string): Channel | null {
  const o = obj(v);
  const id = o && idOf(o.id);
  if (!o || !id) return null;
  return {
    id,
    guild_id: idOf(o.guild_id) ?? guildId,
    name: text(o.name, id),
    type: o.type === 'voice' ? 'voice' : 'text',
    position: typeof o.position === 'number' ? o.position : 0,
    is_private: o.is_private === true,
  };
}

export function parseGuild(v: unknown): Guild | null {
  const o = obj(v);
  const id = o && (idOf(o.id) ?? idOf(o.guild_id));
  if (!o || !id) return null;
  const channels = (Array.isArray(o.channels) ? o.channels : [])
    .map((c) => parseChannel(c, id))
    .filter((c): c is Channel => c !== null)
    .sort((a, b) => a.position - b.position);
  return {
    id,
    name: text(o.name, 'Сервер'),
    owner_id: idOf(o.owner_id) ?? '',
    icon_url: typeof o.icon_url === 'string' && o.icon_url ? o.icon_url : null,
    description: text(o.description),
    channels,
  };
}

export function parseMember(v: unknown): GuildMember | null {
  const o = obj(v);
  if (!o) return null;
  const user = obj(o.user);
  const id = idOf(o.user_id) ?? idOf(user?.id) ?? idOf(o.id);
  if (!id) return null;
  const username = text(o.username, text(user?.username, id));
  return {
    user_id: id,
    username,
    display_name: text(o.display_name, text(user?.display_name)) || username,
    role_ids: Array.isArray(o.role_ids) ? o.role_ids.map(idOf).filter((x): x is string => x !== null) : [],
    timeout_until: typeof o.timeout_until === 'string' ? o.timeout_until : null,
  };
}

/** {game, since} with a usable game name, or null (cleared, or nothing usable). */
export function parseActivity(v: unknown): Activity | null {
  const o = obj(v);
  if (!o || typeof o.game !== 'string' || !o.game.trim()) return null;
  const since = typeof o.since === 'number' && Number.isFinite(o.since) ? o.since : null;
  return { game: o.game.trim(), since };
}

export function parsePresence(v: unknown): Presence {
  return v === 'offline' || v === 'idle' || v === 'dnd' ? v : 'online';
}

export function createCommunityStore(): CommunityStore {
  let noticeSeq = 0;
  return createStore<CommunityState>()((set, get) => ({
    ...empty(),
    reset: () => set({ ...empty() }),
    setMe: (me) => set({ me }),
    setGuilds: (list) => {
      const guilds: Record<string, Guild> = {};
      for (const g of list) guilds[g.id] = g;
      const s = get();
      const selected =
        s.selectedGuildId && guilds[s.selectedGuildId] ? s.selectedGuildId : (list[0]?.id ?? null);
      set({ guilds, guildOrder: list.map((g) => g.id), selectedGuildId: selected });
      if (selected !== s.selectedGuildId) get().selectGuild(selected);
    },
    upsertGuild: (g) =>
      set((s) => ({
        guilds: { ...s.guilds, [g.id]: g },
        guildOrder: s.guildOrder.includes(g.id) ? s.guildOrder : [...s.guildOrder, g.id],
      })),
    patchGuild: (id, patch) =>
      set((s) => (s.guilds[id] ? { guilds: { ...s.guilds, [id]: { ...s.guilds[id]!, ...patch } } } : {})),
    removeGuild: (id) => {
      const s = get();
      const guilds = { ...s.guilds };
      delete guilds[id];
      const guildOrder = s.guildOrder.filter((g) => g !== id);
      const members = { ...s.members };
      delete members[id];
      set({ guilds, guildOrder, members });
      if (s.selectedGuildId === id) get().selectGuild(guildOrder[0] ?? null);
    },
    selectGuild: (id) => {
      const g = id ? get().guilds[id] : undefined;
      const first = g?.channels.find((c) => c.type === 'text') ?? g?.channels[0];
      set({ selectedGuildId: g ? g.id : null, selectedChannelId: first?.id ?? null, home: false });
    },
    selectChannel: (id) => set({ selectedChannelId: id }),
    openHome: (dmId) =>
      set((s) => ({ home: true, selectedDmId: dmId === undefined ? s.selectedDmId : dmId })),
    setMembers: (guildId, list) => set((s) => ({ members: { ...s.members, [guildId]: list } })),
    addMember: (guildId, m) =>
      set((s) => {
        const list = s.members[guildId] ?? [];
        return { members: { ...s.members, [guildId]: [...list.filter((x) => x.user_id !== m.user_id), m] } };
      }),
    removeMember: (guildId, userId) =>
      set((s) => ({
        members: { ...s.members, [guildId]: (s.members[guildId] ?? []).filter((x) => x.user_id !== userId) },
      })),
    setPresence: (userId, status) =>
      set((s) => {
        const presence = { ...s.presence, [userId]: status };
        if (status !== 'offline') return { presence };
        const voiceStates = { ...s.voiceStates };
        const speaking = { ...s.speaking };
        const activities = { ...s.activities };
        delete voiceStates[userId];
        delete speaking[userId];
        delete activities[userId];
        return { presence, voiceStates, speaking, activities };
      }),
    setActivity: (userId, activity) =>
      set((s) => {
        const activities = { ...s.activities };
        if (activity) activities[userId] = activity;
        else if (userId in activities) delete activities[userId];
        else return {};
        return { activities };
      }),
    setActivities: (activities) => set({ activities }),
    applyVoiceState: (v) =>
      set((s) => {
        const voiceStates = { ...s.voiceStates };
        if (v.channel_id) voiceStates[v.user_id] = v as VoiceState;
        else {
          delete voiceStates[v.user_id];
          const speaking = { ...s.speaking };
          delete speaking[v.user_id];
          return { voiceStates, speaking };
        }
        return { voiceStates };
      }),
    setRelayedSpeaking: (userId, voiceRoom, speaking) =>
      set((s) => {
        const room = s.voiceStates[userId]?.channel_id;
        if (!room || (room !== voiceRoom && callRoom(room) !== voiceRoom)) return {};
        if ((s.speaking[userId] ?? false) === speaking) return {};
        return { speaking: { ...s.speaking, [userId]: speaking } };
      }),
    setDms: (dms) => set({ dms }),
    upsertDm: (d) => set((s) => ({ dms: [...s.dms.filter((x) => x.id !== d.id), d] })),
    removeDm: (id) => set((s) => ({ dms: s.dms.filter((x) => x.id !== id) })),
    setCall: (channelId, users) =>
      set((s) => {
        const calls = { ...s.calls };
        if (users.length) calls[channelId] = users;
        else delete calls[channelId];
        return { calls };
      }),
    notify: (t, kind = 'info') =>
      set((s) => ({ notices: [...s.notices.slice(-4), { id: ++noticeSeq, text: t, kind }] })),
    dismiss: (id) => set((s) => ({ notices: s.notices.filter((n) => n.id !== id) })),
    setRelations: (relations) => set({ relations }),
    putRelation: (r) => set((s) => ({ relations: { ...s.relations, [r.user_id]: r } })),
    removeRelation: (userId) =>
      set((s) => {
        if (!(userId in s.relations)) return {};
        const relations = { ...s.relations };
        delete relations[userId];
        return { relations };
      }),
  }));
}
