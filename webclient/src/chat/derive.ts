// What a channel shows, computed from its log. Every client runs the same rules over the same
// operations in the same (ts, id) order, so all members see the same messages whatever order the
// operations reached them in. Fields of outside operations are checked where they are read:
// acceptance only vouches for the identity fields.
import { isHidden } from '../perms/automod';
import { P } from '../perms/bits';
import { channelPermissions, type AccessSnapshot } from '../perms/snapshot';
import { isIntegration, isLocalOp, MAX_TAGS, voteOptions } from './operation';
import { compareOps } from './log';
import type { Derive, DeriveContext } from './ports';
import type {
  Attachment,
  ChannelEntry,
  DerivedMessage,
  ForwardRef,
  Operation,
  Poll,
  PollResult,
  ReactionCount,
} from './types';

/** Hiding rules look at this many of the author's earlier messages. */
export const HIDE_HISTORY = 40;

const isString = (v: unknown): v is string => typeof v === 'string';
/** Times a Date can hold; anything beyond cannot be shown and is left out. */
export const MAX_TIME = 8.64e15;
const showable = (ts: number) => ts >= -MAX_TIME && ts <= MAX_TIME;

const pad2 = (n: number) => (n < 10 ? '0' : '') + n;
const YEAR_10000 = 253_402_300_800_000;

/**
 * The ISO form of a time in ms, as Date#toISOString writes it. Done by arithmetic for the years
 * 1970-9999 because derivation formats every message each time a channel changes.
 */
export function isoTime(ms: number): string {
  if (!(ms >= 0 && ms < YEAR_10000) || !Number.isInteger(ms)) return new Date(ms).toISOString();
  const days = Math.floor(ms / 86_400_000);
  let rest = ms - days * 86_400_000;
  // civil date from days since 1970-01-01 (proleptic Gregorian, eras of 400 years)
  const z = days + 719_468;
  const era = Math.floor(z / 146_097);
  const doe = z - era * 146_097;
  const yoe = Math.floor(
    (doe - Math.floor(doe / 1460) + Math.floor(doe / 36_524) - Math.floor(doe / 146_096)) / 365,
  );
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const h = Math.floor(rest / 3_600_000);
  rest -= h * 3_600_000;
  const mi = Math.floor(rest / 60_000);
  rest -= mi * 60_000;
  const sec = Math.floor(rest / 1000);
  const milli = rest - sec * 1000;
  return `${year}-${pad2(month)}-${pad2(day)}T${pad2(h)}:${pad2(mi)}:${pad2(sec)}.${milli < 10 ? '00' : milli < 100 ? '0' : ''}${milli}Z`;
}
const iso = isoTime;

interface Latest {
  ts: number;
  id: string;
  on: boolean;
}

interface Vote {
  ts: number;
  id: string;
  opt: number[];
}

interface MessageState {
  op: Operation;
  message: DerivedMessage;
  poll: Poll | null;
  editTs: number;
  deleted: boolean;
  /** emoji -> user -> latest */
  reactions: Map<string, Map<string, Latest>> | null;
  votes: Map<string, Vote> | null;
  pin: Latest | null;
}

function pollOf(v: unknown): Poll | null {
  if (!v || typeof v !== 'object') return null;
  const p = v as Record<string, unknown>;
  if (!isString(p.q) || !Array.isArray(p.opts) || p.opts.length < 2 || !p.opts.every(isString)) return null;
  return { q: p.q, opts: p.opts as string[], multi: p.multi === true };
}

function attachmentsOf(v: unknown): Attachment[] {
  if (!Array.isArray(v)) return [];
  return v.filter(
    (a): a is Attachment =>
      !!a &&
      typeof a === 'object' &&
      isString(a.id) &&
      isString(a.hash) &&
      isString(a.filename) &&
      isString(a.url) &&
      isString(a.content_type) &&
      typeof a.size_bytes === 'number',
  );
}

function forwardOf(v: unknown): ForwardRef | null {
  if (!v || typeof v !== 'object') return null;
  const f = v as Record<string, unknown>;
  if (!isString(f.a) || !isString(f.n) || typeof f.ts !== 'number') return null;
  return isString(f.src) ? { a: f.a, n: f.n, src: f.src, ts: f.ts } : { a: f.a, n: f.n, ts: f.ts };
}

function messageOf(op: Operation, ch: string): DerivedMessage {
  const tags = Array.isArray(op.tags) ? op.tags.filter(isString).slice(0, MAX_TAGS) : [];
  const msg: DerivedMessage = {
    id: op.m,
    channel_id: ch,
    author_id: op.a,
    content: isString(op.text) ? op.text : '',
    created_at: iso(op.ts),
    edited_at: null,
    reactions: [],
    attachments: attachmentsOf(op.att),
    reply_to_id: isString(op.reply) ? op.reply : null,
    nonce: null,
    is_webhook: isIntegration(op.a),
    thread_id: isString(op.th) && op.th !== op.m ? op.th : null,
    thread_name: isString(op.tn) ? op.tn : null,
    title: isString(op.title) ? op.title : null,
    tags,
    poll: null,
    forwarded: forwardOf(op.fwd),
    author_name: isString(op.nm) ? op.nm : null,
    author_avatar: isString(op.av) ? op.av : null,
    origin: op.o,
    seq: op.s,
    unverified: op.u === true,
  };
  if (isLocalOp(op)) msg.local = true;
  return msg;
}

/** Which of `a`'s (ts, id) is later: ts first, then the larger id. */
const later = (ts: number, id: string, than: { ts: number; id: string }) =>
  ts > than.ts || (ts === than.ts && id > than.id);

function pollResult(state: MessageState, me: string): PollResult {
  const poll = state.poll!;
  const counts = poll.opts.map(() => 0);
  let voters = 0;
  let mine: number[] = [];
  for (const [voter, vote] of state.votes ?? []) {
    let chosen = vote.opt.filter((i) => i < poll.opts.length);
    if (!poll.multi) chosen = chosen.slice(0, 1);
    if (chosen.length === 0) continue;
    voters += 1;
    for (const i of chosen) counts[i]! += 1;
    if (voter === me) mine = chosen;
  }
  return { q: poll.q, opts: poll.opts, multi: poll.multi === true, counts, voters, mine };
}

function reactionsOf(state: MessageState, me: string): ReactionCount[] {
  const out: ReactionCount[] = [];
  for (const [emoji, users] of state.reactions ?? []) {
    let count = 0;
    let mine = false;
    for (const [user, r] of users) {
      if (!r.on) continue;
      count += 1;
      if (user === me) mine = true;
    }
    if (count > 0) out.push({ emoji, count, me: mine });
  }
  return out;
}

/** created_at, then message id (created_at is the ISO form of the operation's ts). */
const byCreation = (a: MessageState, b: MessageState) =>
  a.op.ts - b.op.ts || (a.op.m < b.op.m ? -1 : a.op.m > b.op.m ? 1 : 0);

function inOrder(ops: readonly Operation[]): readonly Operation[] {
  for (let i = 1; i < ops.length; i++)
    if (compareOps(ops[i - 1]!, ops[i]!) > 0) return [...ops].sort(compareOps);
  return ops;
}

export const deriveChannel: Derive = (input, ctx) => {
  const ops = inOrder(input);
  const states = new Map<string, MessageState>();
  // Unknown permissions (a direct conversation, a snapshot not loaded yet) do not restrict.
  const perms = new Map<string, number | null>();
  const can = (user: string, bits: number) => {
    let p = perms.get(user);
    if (p === undefined) {
      p = ctx.permissions(user);
      perms.set(user, p);
    }
    return p === null || (p & bits) !== 0;
  };
  const slowMs = ctx.slowmodeSeconds > 0 ? ctx.slowmodeSeconds * 1000 : 0;
  const lastCounted = new Map<string, number>();
  const history = new Map<string, Operation[]>();
  const others: Operation[] = [];
  const taken = new Set<string>();

  // Messages first: the rules for the other kinds look at the message they target, which a skewed
  // clock may place after them.
  for (const op of ops) {
    if (!showable(op.ts)) continue;
    if (op.k !== 'msg') {
      others.push(op);
      continue;
    }
    // The first post of an id owns it even when it is not shown: a later one cannot take its place.
    if (taken.has(op.m)) continue;
    taken.add(op.m);
    const local = isLocalOp(op);
    const integration = isIntegration(op.a);
    if (slowMs && !local && !integration && !can(op.a, P.MANAGE_MESSAGES | P.MANAGE_CHANNELS)) {
      const prev = lastCounted.get(op.a);
      if (prev !== undefined && op.ts - prev < slowMs) continue;
    }
    lastCounted.set(op.a, op.ts);
    let earlier = history.get(op.a);
    if (!earlier) history.set(op.a, (earlier = []));
    const hidden = !local && !integration && ctx.hidden(op, earlier.slice(-HIDE_HISTORY));
    earlier.push(op);
    if (hidden) continue;
    states.set(op.m, {
      op,
      message: messageOf(op, ctx.channel),
      poll: pollOf(op.poll),
      editTs: -Infinity,
      deleted: false,
      reactions: null,
      votes: null,
      pin: null,
    });
  }

  const notices: { id: string; by: string; message_id: string; at: number }[] = [];
  for (const op of others) {
    const st = states.get(op.m);
    if (!st) continue;
    const unverified = op.u === true;
    // An unverified operation is only believed from the very device that posted the message.
    if (unverified && op.o !== st.op.o) continue;
    const byAuthor = op.a === st.op.a;
    switch (op.k) {
      case 'edit':
        if (!byAuthor || op.ts < st.editTs || !isString(op.text)) break;
        st.editTs = op.ts;
        st.message.content = op.text;
        st.message.edited_at = iso(op.ts);
        break;
      case 'del':
        if (byAuthor || (!unverified && can(op.a, P.MANAGE_MESSAGES))) st.deleted = true;
        break;
      case 'react': {
        if (unverified || !isString(op.emoji) || !op.emoji) break;
        st.reactions ??= new Map();
        let users = st.reactions.get(op.emoji);
        if (!users) st.reactions.set(op.emoji, (users = new Map()));
        const prev = users.get(op.a);
        // equal times: the one processed later wins
        if (!prev || op.ts >= prev.ts) users.set(op.a, { ts: op.ts, id: op.id, on: op.add !== false });
        break;
      }
      case 'vote': {
        if (unverified || !st.poll || isIntegration(op.a) || !Array.isArray(op.opt)) break;
        st.votes ??= new Map();
        const prev = st.votes.get(op.a);
        if (!prev || later(op.ts, op.id, prev))
          st.votes.set(op.a, { ts: op.ts, id: op.id, opt: voteOptions(op.opt) });
        break;
      }
      case 'pin': {
        if (unverified || !can(op.a, P.PIN_MESSAGES | P.MANAGE_MESSAGES)) break;
        const on = op.add !== false;
        if (!st.pin || op.ts >= st.pin.ts) st.pin = { ts: op.ts, id: op.id, on };
        if (on) notices.push({ id: op.id, by: op.a, message_id: op.m, at: op.ts });
        break;
      }
    }
  }

  const byId: Record<string, DerivedMessage> = {};
  const main: MessageState[] = [];
  const inThreads: Record<string, MessageState[]> = {};
  const pinned: { at: number; id: string; message: DerivedMessage }[] = [];
  for (const st of states.values()) {
    if (st.deleted) continue;
    const m = st.message;
    if (st.reactions) m.reactions = reactionsOf(st, ctx.me);
    if (st.poll) m.poll = pollResult(st, ctx.me);
    if (st.pin?.on) {
      m.pinned = true;
      pinned.push({ at: st.pin.ts, id: st.pin.id, message: m });
    }
    byId[m.id] = m;
    if (m.thread_id !== null) (inThreads[m.thread_id] ??= []).push(st);
    else main.push(st);
  }
  const threads: Record<string, DerivedMessage[]> = {};
  for (const [root, replies] of Object.entries(inThreads)) {
    replies.sort(byCreation);
    threads[root] = replies.map((r) => r.message);
    const r = byId[root];
    if (!r || r.thread_id !== null) continue;
    r.thread_count = replies.length;
    r.thread_last_at = replies[replies.length - 1]!.op.ts;
  }
  main.sort(byCreation);

  // A pin notice sits where it happened: after the messages created before it.
  const shown = notices.filter((n) => byId[n.message_id]);
  const entries: ChannelEntry[] = [];
  let i = 0;
  for (const st of main) {
    while (i < shown.length && shown[i]!.at < st.op.ts) entries.push({ kind: 'pin-notice', ...shown[i++]! });
    entries.push({ kind: 'message', message: st.message });
  }
  while (i < shown.length) entries.push({ kind: 'pin-notice', ...shown[i++]! });
  pinned.sort((a, b) => b.at - a.at || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
  return { entries, pins: pinned.map((p) => p.message), threads, byId };
};

export interface SnapshotContextOptions {
  me: string;
  channel: string;
  /** For time-outs. */
  now: number;
  /** The service's own web site domains, always allowed as links. */
  siteDomains: string[];
}

/**
 * The derivation context of a server channel from its access snapshot: channel permissions,
 * slow mode, and hiding by purges and auto-moderation. Without a snapshot nothing is restricted.
 */
export function snapshotContext(snap: AccessSnapshot | null, o: SnapshotContextOptions): DeriveContext {
  if (!snap) {
    return { me: o.me, channel: o.channel, permissions: () => null, slowmodeSeconds: 0, hidden: () => false };
  }
  return {
    me: o.me,
    channel: o.channel,
    permissions: (user) => channelPermissions(snap, user, o.channel, o.now),
    slowmodeSeconds: snap.channels.find((c) => c.id === o.channel)?.slowmode_seconds ?? 0,
    hidden: (op, earlier) =>
      isHidden(
        snap,
        op.a,
        isString(op.text) ? op.text : '',
        op.ts,
        earlier.map((e) => ({ time: e.ts, text: isString(e.text) ? e.text : '' })),
        o.siteDomains,
      ),
  };
}
