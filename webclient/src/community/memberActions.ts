// What the user may do with another user from a profile card or a context menu, and the service
// calls behind the moderation items. Items the user may not use are not offered at all.
import type { ApiClient } from '../api/client';
import { P } from '../perms/bits';
import { basePermissions, canActOn, type AccessSnapshot } from '../perms/snapshot';
import type { RelationType } from './friends';

export type MemberAction =
  | 'message'
  | 'call'
  | 'mention'
  | 'volume'
  | 'addFriend'
  | 'acceptFriend'
  | 'removeFriend'
  | 'block'
  | 'unblock'
  | 'timeout'
  | 'kick'
  | 'ban';

export interface MemberContext {
  me: string;
  target: string;
  /** The relationship the user holds with the target, if any. */
  relation?: RelationType;
  /** The server the card was opened in, with its access snapshot when loaded. */
  snapshot?: AccessSnapshot;
  /** A composer is open where a mention can go. */
  canMention: boolean;
  /** Direct calls are available in this build. */
  canCall: boolean;
}

export function memberActions(c: MemberContext): MemberAction[] {
  if (c.target === c.me) return c.canMention ? ['mention'] : [];
  const out: MemberAction[] = [];
  const blocked = c.relation === 'blocked';
  if (!blocked) {
    out.push('message');
    if (c.canCall) out.push('call');
  }
  if (c.canMention) out.push('mention');
  out.push('volume');
  if (c.relation === undefined) out.push('addFriend');
  else if (c.relation === 'incoming') out.push('acceptFriend');
  else if (c.relation === 'friend') out.push('removeFriend');
  out.push(blocked ? 'unblock' : 'block');
  const s = c.snapshot;
  if (s && canActOn(s, c.me, c.target)) {
    const base = basePermissions(s, c.me);
    if (base & P.MODERATE_MEMBERS) out.push('timeout');
    if (base & P.KICK_MEMBERS) out.push('kick');
    if (base & P.BAN_MEMBERS) out.push('ban');
  }
  return out;
}

const memberPath = (guildId: string, userId: string) =>
  `/api/v1/guilds/${encodeURIComponent(guildId)}/members/${encodeURIComponent(userId)}`;

/** Time-outs offered in the menu, in seconds. */
export const TIMEOUT_CHOICES = [60, 600, 3600, 86400, 604800] as const;

export function timeOut(
  client: ApiClient,
  guildId: string,
  userId: string,
  seconds: number,
): Promise<unknown> {
  return client.api.put(`${memberPath(guildId, userId)}/timeout`, { duration_seconds: seconds });
}

export function kick(client: ApiClient, guildId: string, userId: string): Promise<unknown> {
  return client.api.delete(memberPath(guildId, userId));
}

export function ban(client: ApiClient, guildId: string, userId: string, reason: string): Promise<unknown> {
  return client.api.put(
    `/api/v1/guilds/${encodeURIComponent(guildId)}/bans/${encodeURIComponent(userId)}`,
    reason.trim() ? { reason: reason.trim() } : {},
  );
}

/** A page event whose detail (text) the open composer appends to its draft. */
export const COMPOSE_INSERT_EVENT = 'ct-compose-insert';

export function mentionText(username: string): string {
  return `@${username} `;
}
