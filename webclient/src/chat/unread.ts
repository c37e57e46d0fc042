// Which newly arrived messages count as unread, which of them mention the user, and the read
// pointers that decide what is new.
import type { ReadPointerStore } from './deps';
import type { Operation } from './types';

export const NOTIFY_WINDOW_MS = 2 * 60_000;

export interface UnreadContext {
  me: string;
  /** Time of the newest message the user has seen in the channel. */
  readAt: number;
  /** Time of the user's own latest post in the channel (0 when none). */
  ownLatest: number;
  /** Ids of the user's own messages in the channel (replies to them are mentions). */
  mine: ReadonlySet<string>;
}

export interface UnreadCount {
  count: number;
  mentions: number;
  /** The newest counted message. */
  newest: Operation | null;
  newestMentions: boolean;
}

export function mentions(op: Operation, me: string, mine: ReadonlySet<string>): boolean {
  const text = typeof op.text === 'string' ? op.text : '';
  if (text.includes(`<@${me}>`) || text.includes(`<@!${me}>`)) return true;
  if (/(^|[^\p{L}\p{N}_])@(everyone|here)(?![\p{L}\p{N}_])/u.test(text)) return true;
  return typeof op.reply === 'string' && mine.has(op.reply);
}

/** Counts fresh messages of others that are newer than both the read pointer and the own latest post. */
export function countUnread(ops: readonly Operation[], ctx: UnreadContext): UnreadCount {
  const out: UnreadCount = { count: 0, mentions: 0, newest: null, newestMentions: false };
  const after = Math.max(ctx.readAt, ctx.ownLatest);
  for (const op of ops) {
    if (op.k !== 'msg' || op.a === ctx.me || op.local || op.ts <= after) continue;
    const m = mentions(op, ctx.me, ctx.mine);
    out.count++;
    if (m) out.mentions++;
    if (!out.newest || op.ts > out.newest.ts) {
      out.newest = op;
      out.newestMentions = m;
    }
  }
  return out;
}

/** Read pointers kept in local storage under "ct-read:<user id>" as {channel: time}. */
export function localReadPointers(userId: string, storage: Storage | null): ReadPointerStore {
  const key = `ct-read:${userId}`;
  let map: Record<string, number> = {};
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(key) ?? '{}');
    if (parsed && typeof parsed === 'object')
      for (const [ch, at] of Object.entries(parsed as Record<string, unknown>))
        if (typeof at === 'number' && Number.isFinite(at)) map[ch] = at;
  } catch {
    map = {};
  }
  return {
    get: (channel) => map[channel] ?? 0,
    set(channel, at) {
      if (at <= (map[channel] ?? 0)) return;
      map[channel] = at;
      try {
        storage?.setItem(key, JSON.stringify(map));
      } catch {
        // a full storage keeps the pointer for this session
      }
    },
  };
}
