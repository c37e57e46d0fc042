// Server management: what the access snapshot lets the user do on a server, the position changes a
// reorder needs, and the checks a management form runs before anything is sent.
import { P } from '../perms/bits';
import { basePermissions, channelPermissions, rank, type AccessSnapshot } from '../perms/snapshot';
import type { Channel } from './store';

export interface Capabilities {
  /** Name, icon and description (the service asks for ADMINISTRATOR). */
  manageGuild: boolean;
  manageChannels: boolean;
  manageRoles: boolean;
  moderate: boolean;
  kick: boolean;
  ban: boolean;
  /** The server's invite list (the service asks for MANAGE_CHANNELS). */
  listInvites: boolean;
  createInvite: boolean;
  deleteGuild: boolean;
  leave: boolean;
  /** Any section of the server settings dialog is open to the user. */
  settings: boolean;
}

/**
 * Without a snapshot (not loaded yet, or refused) only the owner, known from the server record, is
 * trusted with management; everyone else gets the plain member's actions until it arrives.
 */
export function capabilities(
  snap: AccessSnapshot | undefined,
  me: string | null,
  ownerId: string,
): Capabilities {
  const owner = !!me && me === ownerId;
  const base = owner ? -1 : snap && me ? basePermissions(snap, me) : 0;
  const can = (bit: number) => (base & bit) !== 0;
  const c = {
    manageGuild: can(P.ADMINISTRATOR),
    manageChannels: can(P.MANAGE_CHANNELS),
    manageRoles: can(P.MANAGE_ROLES),
    moderate: can(P.MODERATE_MEMBERS),
    kick: can(P.KICK_MEMBERS),
    ban: can(P.BAN_MEMBERS),
    listInvites: can(P.MANAGE_CHANNELS),
    createInvite: owner || !snap || can(P.VIEW_CHANNEL),
    deleteGuild: owner,
    leave: !!me && !owner,
  };
  return {
    ...c,
    settings: c.manageGuild || c.manageChannels || c.manageRoles || c.moderate || c.kick || c.ban,
  };
}

/**
 * A right the service checks in one channel. Without a snapshot only the owner, known from the
 * server record, is trusted with it.
 */
export function mayInChannel(
  bit: number,
  snap: AccessSnapshot | undefined,
  me: string | null,
  ownerId: string,
  channelId: string,
  now = Date.now(),
): boolean {
  if (!me) return false;
  if (me === ownerId) return true;
  if (!snap) return false;
  return (channelPermissions(snap, me, channelId, now) & bit) !== 0;
}

/** Rename, reorder and delete of one channel: the service checks MANAGE_CHANNELS in that channel. */
export function mayManageChannel(
  snap: AccessSnapshot | undefined,
  me: string | null,
  ownerId: string,
  channelId: string,
  now = Date.now(),
): boolean {
  return mayInChannel(P.MANAGE_CHANNELS, snap, me, ownerId, channelId, now);
}

/** The list with the item at `from` moved to `to` (both clamped into the list). */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, item!);
  return out;
}

export interface PositionPatch {
  id: string;
  position: number;
}

/**
 * Channels move within their own kind (text among text, voice among voice) by one place up or down.
 * The server's channels are numbered 0.. in their new order; only the ones whose number changed
 * need a request. Nothing to send when the channel is already at that end.
 */
export function channelMove(channels: readonly Channel[], id: string, dir: -1 | 1): PositionPatch[] {
  const sorted = [...channels].sort((a, b) => a.position - b.position);
  const i = sorted.findIndex((c) => c.id === id);
  if (i < 0) return [];
  const kind = sorted[i]!.type;
  let j = i + dir;
  while (j >= 0 && j < sorted.length && sorted[j]!.type !== kind) j += dir;
  if (j < 0 || j >= sorted.length) return [];
  return renumber(sorted, moveItem(sorted, i, j), (_c, k) => k);
}

/** A channel dropped onto another of the same kind takes its place. */
export function channelDrop(channels: readonly Channel[], id: string, ontoId: string): PositionPatch[] {
  const sorted = [...channels].sort((a, b) => a.position - b.position);
  const i = sorted.findIndex((c) => c.id === id);
  const j = sorted.findIndex((c) => c.id === ontoId);
  if (i < 0 || j < 0 || i === j || sorted[i]!.type !== sorted[j]!.type) return [];
  return renumber(sorted, moveItem(sorted, i, j), (_c, k) => k);
}

function renumber<T extends { id: string; position: number }>(
  before: readonly T[],
  after: readonly T[],
  positionAt: (item: T, index: number) => number,
): PositionPatch[] {
  const old = new Map(before.map((x) => [x.id, x.position]));
  const out: PositionPatch[] = [];
  after.forEach((x, k) => {
    const position = positionAt(x, k);
    if (old.get(x.id) !== position) out.push({ id: x.id, position });
  });
  return out;
}

export interface RoleLike {
  id: string;
  is_default: boolean;
  position: number;
}

/** Roles as the editor lists them: highest first, the default role last. */
export function rolesTopDown<R extends RoleLike>(roles: readonly R[]): R[] {
  return [...roles].sort(
    (a, b) =>
      Number(a.is_default) - Number(b.is_default) || b.position - a.position || a.id.localeCompare(b.id),
  );
}

export type RoleOrder = { ok: true; patches: PositionPatch[] } | { ok: false; error: string };

/**
 * A role dragged from one place of the top-down list to another. The non-default roles are
 * numbered n..1 from the top; every role whose number changes must lie below the user both before
 * and after, since the service refuses to move a role at or above the mover's own rank.
 */
export function roleDrop(
  roles: readonly RoleLike[],
  id: string,
  ontoId: string,
  snap: AccessSnapshot,
  me: string,
): RoleOrder {
  const list = rolesTopDown(roles).filter((r) => !r.is_default);
  const i = list.findIndex((r) => r.id === id);
  const j = list.findIndex((r) => r.id === ontoId);
  if (i < 0 || j < 0 || i === j) return { ok: true, patches: [] };
  const n = list.length;
  const patches = renumber(list, moveItem(list, i, j), (_r, k) => n - k);
  const mine = rank(snap, me);
  const old = new Map(list.map((r) => [r.id, r.position]));
  for (const p of patches)
    if (p.position >= mine || (old.get(p.id) ?? 0) >= mine)
      return { ok: false, error: 'Можно двигать только роли ниже вашей' };
  return { ok: true, patches };
}

/** A role the user may edit: the default role, or one below the user's rank. */
export function mayEditRole(role: RoleLike, snap: AccessSnapshot, me: string): boolean {
  return role.is_default || role.position < rank(snap, me);
}

/** Rights the user may hand out or take away: those the user holds. */
export function grantable(snap: AccessSnapshot, me: string): number {
  return basePermissions(snap, me);
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

const NAME_MAX = 100;

/** A server, channel or role name: trimmed, 1..100 characters. */
export function checkName(raw: string, empty: string): Checked<string> {
  const v = raw.trim();
  if (!v) return { ok: false, error: empty };
  if (v.length > NAME_MAX) return { ok: false, error: 'Название не длиннее 100 символов' };
  return { ok: true, value: v };
}

/** "#rrggbb" (or "rrggbb") to the 24-bit number the service keeps. */
export function parseColour(raw: string): Checked<number> {
  const m = /^#?([0-9a-f]{6})$/i.exec(raw.trim());
  if (!m) return { ok: false, error: 'Цвет в виде #RRGGBB' };
  return { ok: true, value: parseInt(m[1]!, 16) };
}

export function colourText(c: number | null): string {
  return `#${(c ?? 0).toString(16).padStart(6, '0')}`;
}

export const DESCRIPTION_MAX = 2000;
export const BAN_REASON_MAX = 512;

/** Invite lifetimes offered, in seconds (0: never expires). */
export const INVITE_EXPIRY = [1800, 3600, 21600, 43200, 86400, 604800, 0] as const;
/** Invite use limits offered (0: no limit). */
export const INVITE_USES = [0, 1, 5, 10, 25, 50, 100] as const;

export function checkInvite(
  expiresIn: number,
  maxUses: number,
): Checked<{ expires_in: number; max_uses: number }> {
  if (!(INVITE_EXPIRY as readonly number[]).includes(expiresIn))
    return { ok: false, error: 'Выберите срок действия' };
  if (!(INVITE_USES as readonly number[]).includes(maxUses))
    return { ok: false, error: 'Выберите число использований' };
  return { ok: true, value: { expires_in: expiresIn, max_uses: maxUses } };
}

/** Pictures a server icon may be made from, and the largest file taken before scaling. */
export const ICON_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'] as const;
export const ICON_FILE_MAX = 8 * 1024 * 1024;
/** The service keeps icons of up to 256 KiB; a scaled 128-pixel icon is far below. */
export const ICON_DATA_MAX = 256 * 1024;

export function checkIconFile(type: string, size: number): string | null {
  if (!(ICON_TYPES as readonly string[]).includes(type)) return 'Значок: картинка PNG, JPEG, WebP или GIF';
  if (size > ICON_FILE_MAX) return 'Картинка больше 8 МБ';
  return null;
}

export function checkIconData(dataUrl: string): string | null {
  if (!/^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/]+=*$/.test(dataUrl))
    return 'Значок: картинка PNG, JPEG, WebP или GIF';
  if (dataUrl.length > ICON_DATA_MAX) return 'Значок слишком большой';
  return null;
}
