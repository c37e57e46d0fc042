// The access snapshot of a server, checked on arrival, and the permission rules evaluated on it.
import { ALL_PERMISSIONS, P, TIMEOUT_REMOVED } from './bits';

export interface Role {
  id: string;
  is_default: boolean;
  permissions: number;
  color: number | null;
  position: number;
}
export interface Member {
  user_id: string;
  role_ids: string[];
  timeout_until: string | null;
  keys: Array<{ device_id: string; public_key: string }>;
  join_sound?: string | null;
}
export interface Overwrite {
  channel_id: string;
  role_id?: string;
  user_id?: string;
  allow: number;
  deny: number;
}
export interface AutomodRule {
  enabled: boolean;
  actions: string[];
  since: number;
}
export interface Automod {
  enabled: boolean;
  exempt_role_ids: string[];
  rules: {
    illegal?: AutomodRule & { words: string[] };
    words?: AutomodRule & { words: string[] };
    links?: AutomodRule & { allow: string[] };
    mentions?: AutomodRule & { max: number };
    spam?: AutomodRule & { per_seconds: number; max_messages: number; duplicates: boolean };
  };
}
export interface AccessSnapshot {
  owner_id: string;
  roles: Role[];
  members: Member[];
  overwrites: Overwrite[];
  channels: Array<{ id: string; slowmode_seconds: number }>;
  automod: Automod | null;
  purges: Array<{ user_id: string; since: string; until: string }>;
}

const id = (v: unknown): string | null =>
  typeof v === 'string' && v ? v : typeof v === 'number' ? String(v) : null;
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const bits = (v: unknown): number => Math.trunc(num(v)) & ALL_PERMISSIONS;
const arr = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const strs = (v: unknown): string[] =>
  arr(v)
    .map(id)
    .filter((x): x is string => x !== null);

function rule(v: unknown): AutomodRule | null {
  const o = obj(v);
  if (!o) return null;
  return { enabled: o.enabled === true, actions: strs(o.actions), since: num(o.since) };
}

/** Checks the shape of a snapshot sent by the server; entries that do not fit are left out. */
export function parseSnapshot(body: unknown): AccessSnapshot | null {
  const b = obj(body);
  if (!b) return null;
  const owner = id(b.owner_id);
  if (!owner) return null;
  const roles: Role[] = [];
  for (const r of arr(b.roles)) {
    const o = obj(r);
    const rid = o && id(o.id);
    if (!o || !rid) continue;
    roles.push({
      id: rid,
      is_default: o.is_default === true,
      permissions: bits(o.permissions),
      color: typeof o.color === 'number' && o.color > 0 ? o.color & 0xffffff : null,
      position: num(o.position),
    });
  }
  const members: Member[] = [];
  for (const m of arr(b.members)) {
    const o = obj(m);
    const uid = o && id(o.user_id);
    if (!o || !uid) continue;
    members.push({
      user_id: uid,
      role_ids: strs(o.role_ids),
      timeout_until: typeof o.timeout_until === 'string' ? o.timeout_until : null,
      keys: arr(o.keys)
        .map(obj)
        .filter(
          (k): k is Record<string, unknown> =>
            !!k && typeof k.device_id === 'string' && typeof k.public_key === 'string',
        )
        .map((k) => ({ device_id: k.device_id as string, public_key: k.public_key as string })),
      join_sound: typeof o.join_sound === 'string' ? o.join_sound : null,
    });
  }
  const overwrites: Overwrite[] = [];
  for (const w of arr(b.overwrites)) {
    const o = obj(w);
    const ch = o && id(o.channel_id);
    if (!o || !ch) continue;
    const role = id(o.role_id);
    const user = id(o.user_id);
    if (!role && !user) continue;
    overwrites.push({
      channel_id: ch,
      ...(role ? { role_id: role } : { user_id: user! }),
      allow: bits(o.allow),
      deny: bits(o.deny),
    });
  }
  const channels = arr(b.channels)
    .map(obj)
    .filter((c): c is Record<string, unknown> => !!c && id(c.id) !== null)
    .map((c) => ({ id: id(c.id)!, slowmode_seconds: Math.max(0, num(c.slowmode_seconds)) }));
  let automod: Automod | null = null;
  const a = obj(b.automod);
  if (a) {
    const rules = obj(a.rules) ?? {};
    const r: Automod['rules'] = {};
    const base = (k: string) => rule(rules[k]);
    const ill = base('illegal');
    if (ill) r.illegal = { ...ill, words: strs(obj(rules.illegal)!.words) };
    const wd = base('words');
    if (wd) r.words = { ...wd, words: strs(obj(rules.words)!.words) };
    const ln = base('links');
    if (ln) r.links = { ...ln, allow: strs(obj(rules.links)!.allow) };
    const mn = base('mentions');
    if (mn) r.mentions = { ...mn, max: num(obj(rules.mentions)!.max, Infinity) };
    const sp = base('spam');
    if (sp) {
      const so = obj(rules.spam)!;
      r.spam = {
        ...sp,
        per_seconds: num(so.per_seconds, 5),
        max_messages: num(so.max_messages, Infinity),
        duplicates: so.duplicates === true,
      };
    }
    automod = { enabled: a.enabled === true, exempt_role_ids: strs(a.exempt_role_ids), rules: r };
  }
  const purges = arr(b.purges)
    .map(obj)
    .filter(
      (p): p is Record<string, unknown> =>
        !!p && id(p.user_id) !== null && typeof p.since === 'string' && typeof p.until === 'string',
    )
    .map((p) => ({ user_id: id(p.user_id)!, since: p.since as string, until: p.until as string }));
  return { owner_id: owner, roles, members, overwrites, channels, automod, purges };
}

export function memberOf(s: AccessSnapshot, userId: string): Member | undefined {
  return s.members.find((m) => m.user_id === userId);
}

function defaultRole(s: AccessSnapshot): Role | undefined {
  return s.roles.find((r) => r.is_default);
}

export function basePermissions(s: AccessSnapshot, userId: string): number {
  if (userId === s.owner_id) return ALL_PERMISSIONS;
  const m = memberOf(s, userId);
  if (!m) return 0;
  let p = defaultRole(s)?.permissions ?? 0;
  for (const r of s.roles) if (m.role_ids.includes(r.id)) p |= r.permissions;
  return p & P.ADMINISTRATOR ? ALL_PERMISSIONS : p;
}

export function isTimedOut(m: Member | undefined, now: number): boolean {
  if (!m?.timeout_until) return false;
  const t = Date.parse(m.timeout_until);
  return Number.isFinite(t) && t > now;
}

export function channelPermissions(
  s: AccessSnapshot,
  userId: string,
  channelId: string | null,
  now: number,
): number {
  let p = basePermissions(s, userId);
  if (p & P.ADMINISTRATOR) return p;
  const m = memberOf(s, userId);
  if (channelId && m) {
    const def = defaultRole(s);
    const own = s.overwrites.filter((o) => o.channel_id === channelId);
    const dw = def && own.find((o) => o.role_id === def.id);
    if (dw) p = (p & ~dw.deny) | dw.allow;
    let allow = 0;
    let deny = 0;
    for (const o of own) {
      if (o.role_id && o.role_id !== def?.id && m.role_ids.includes(o.role_id)) {
        allow |= o.allow;
        deny |= o.deny;
      }
    }
    p = (p & ~deny) | allow;
    const uw = own.find((o) => o.user_id === userId);
    if (uw) p = (p & ~uw.deny) | uw.allow;
  }
  if (isTimedOut(m, now)) p &= ~TIMEOUT_REMOVED;
  return p;
}

export function has(
  s: AccessSnapshot,
  userId: string,
  want: number,
  channelId: string | null,
  now: number,
): boolean {
  return (channelPermissions(s, userId, channelId, now) & want) === want;
}

export const mayPin = (p: number) => (p & (P.PIN_MESSAGES | P.MANAGE_MESSAGES)) !== 0;
export const slowmodeExempt = (p: number) => (p & (P.MANAGE_MESSAGES | P.MANAGE_CHANNELS)) !== 0;

/** Why the user may not join a voice channel, or null when it may. */
export function voiceJoinRefusal(
  s: AccessSnapshot,
  userId: string,
  channelId: string,
  now: number,
  locale = 'ru-RU',
): string | null {
  const m = memberOf(s, userId);
  const p = channelPermissions(s, userId, channelId, now);
  if (!(p & P.ADMINISTRATOR) && isTimedOut(m, now)) {
    return `Вы в тайм-ауте до ${new Date(Date.parse(m!.timeout_until!)).toLocaleString(locale)}: голосовые каналы недоступны`;
  }
  if (!(p & P.CONNECT)) return 'Нет права подключаться к этому каналу';
  return null;
}

export function rank(s: AccessSnapshot, userId: string): number {
  if (userId === s.owner_id) return Number.MAX_SAFE_INTEGER;
  const m = memberOf(s, userId);
  if (!m) return -1;
  let best = 0;
  for (const r of s.roles) if (m.role_ids.includes(r.id)) best = Math.max(best, r.position);
  return best;
}

export function canActOn(s: AccessSnapshot, actor: string, target: string): boolean {
  return actor !== target && target !== s.owner_id && rank(s, actor) > rank(s, target);
}

export function colour(s: AccessSnapshot, userId: string): number | null {
  const m = memberOf(s, userId);
  if (!m) return null;
  let best: Role | null = null;
  for (const r of s.roles) {
    if (r.is_default || r.color === null || !m.role_ids.includes(r.id)) continue;
    if (!best || r.position > best.position) best = r;
  }
  return best?.color ?? null;
}

export function exempt(s: AccessSnapshot, userId: string): boolean {
  if (userId === s.owner_id) return true;
  const base = basePermissions(s, userId);
  if (base & (P.ADMINISTRATOR | P.MANAGE_AUTOMOD)) return true;
  const m = memberOf(s, userId);
  return !!m && !!s.automod && m.role_ids.some((r) => s.automod!.exempt_role_ids.includes(r));
}
