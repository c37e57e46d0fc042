// History that earlier versions kept in local storage (a message list and a pin list per channel)
// becomes operations of a "legacy:" origin in the channel log; the old keys go once the log holds
// them durably.
import type { KeyValueStore } from '../core/storage';
import type { LogStore } from './log';
import { cut, LEGACY_PREFIX, MAX_TEXT } from './operation';
import type { Attachment, Operation } from './types';

export const LEGACY_MESSAGES = 'ct-p2p-msgs:';
export const LEGACY_PINS = 'ct-p2p-pins:';

/** One entry of the old message list. */
export interface LegacyMessage {
  id: string;
  author_id: string;
  content: string;
  /** ISO time or ms. */
  created_at: string | number;
  edited_at?: string | number | null;
  reply_to_id?: string | null;
  attachments?: Attachment[];
  /** Who reacted; lists that kept only counts say whether the user was among them (`me`). */
  reactions?: { emoji: string; users?: string[]; count?: number; me?: boolean }[];
}

export interface LegacyContext {
  channel: string;
  deviceId: string;
  /** The signed-in user: the old pin list did not say who pinned. */
  me: string;
  /** Sequence number of the first operation made. */
  firstSeq: number;
}

const isString = (v: unknown): v is string => typeof v === 'string';

function timeOf(v: unknown): number | null {
  const t = typeof v === 'number' ? v : isString(v) ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : null;
}

function parseList(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const v: unknown = JSON.parse(text);
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

const peerAttachment = (a: unknown): a is Attachment =>
  !!a &&
  typeof a === 'object' &&
  isString((a as Attachment).url) &&
  (a as Attachment).url.startsWith('p2p:') &&
  isString((a as Attachment).hash) &&
  isString((a as Attachment).filename);

/** Operations for one channel's old messages and pins; malformed entries are skipped. */
export function legacyOperations(messages: unknown[], pins: unknown[], ctx: LegacyContext): Operation[] {
  const origin = `${LEGACY_PREFIX}${ctx.deviceId}`;
  let seq = ctx.firstSeq;
  const out: Operation[] = [];
  const make = (a: string, ts: number, k: string, m: string, extra: Partial<Operation>) => {
    const s = seq++;
    out.push({ id: `${origin}#${s}`, o: origin, s, ch: ctx.channel, a, ts, k, m, ...extra });
  };
  const created = new Map<string, number>();
  for (const raw of messages) {
    if (!raw || typeof raw !== 'object') continue;
    const msg = raw as Record<string, unknown>;
    const ts = timeOf(msg.created_at);
    if (!isString(msg.id) || !msg.id || !isString(msg.author_id) || !msg.author_id || ts === null) continue;
    if (created.has(msg.id)) continue;
    created.set(msg.id, ts);
    const text = cut(isString(msg.content) ? msg.content : '', MAX_TEXT);
    const fields: Partial<Operation> = { text };
    if (isString(msg.reply_to_id) && msg.reply_to_id) fields.reply = msg.reply_to_id;
    const att = Array.isArray(msg.attachments) ? msg.attachments.filter(peerAttachment) : [];
    if (att.length) fields.att = att;
    make(msg.author_id, ts, 'msg', msg.id, fields);
    const edited = timeOf(msg.edited_at);
    if (edited !== null) make(msg.author_id, Math.max(edited, ts), 'edit', msg.id, { text });
    if (!Array.isArray(msg.reactions)) continue;
    for (const r of msg.reactions as unknown[]) {
      if (!r || typeof r !== 'object') continue;
      const { emoji, users, me } = r as Record<string, unknown>;
      if (!isString(emoji) || !emoji) continue;
      // only reactions whose authors are known can become operations
      const who = Array.isArray(users) ? users.filter(isString) : me === true ? [ctx.me] : [];
      for (const user of new Set(who)) {
        if (user) make(user, ts, 'react', msg.id, { emoji, add: true });
      }
    }
  }
  for (const id of new Set(pins)) {
    const ts = isString(id) ? created.get(id) : undefined;
    if (ts !== undefined) make(ctx.me, ts, 'pin', id as string, { add: true });
  }
  return out;
}

/** Where migrated operations go. */
export interface MigrationTarget {
  maxSeq(channel: string, origin: string): number;
  /** Resolves true once the operations are stored durably: only then are the old keys removed. */
  store(channel: string, ops: Operation[]): Promise<boolean>;
}

/** A log store as the target; with a memory-only database the old keys are kept for the next start. */
export function logStoreTarget(store: LogStore, durable: boolean): MigrationTarget {
  return {
    maxSeq: (ch, origin) => store.channel(ch).maxSeq(origin),
    store: async (ch, ops) => (await store.add(ch, ops).saved) && durable,
  };
}

/** Channels that have old history, from the storage's key names. */
export function legacyChannels(keys: Iterable<string>): string[] {
  const out = new Set<string>();
  for (const k of keys) {
    for (const prefix of [LEGACY_MESSAGES, LEGACY_PINS])
      if (k.startsWith(prefix) && k.length > prefix.length) out.add(k.slice(prefix.length));
  }
  return [...out];
}

/** Migrates the given channels; answers how many operations were made. Never throws on bad data. */
export async function migrateHistory(
  storage: KeyValueStore,
  channels: Iterable<string>,
  who: { deviceId: string; me: string },
  target: MigrationTarget,
): Promise<number> {
  const origin = `${LEGACY_PREFIX}${who.deviceId}`;
  let made = 0;
  for (const channel of channels) {
    const msgKey = LEGACY_MESSAGES + channel;
    const pinKey = LEGACY_PINS + channel;
    const rawMessages = storage.getItem(msgKey);
    const rawPins = storage.getItem(pinKey);
    if (rawMessages === null && rawPins === null) continue;
    const ops = legacyOperations(parseList(rawMessages), parseList(rawPins), {
      channel,
      deviceId: who.deviceId,
      me: who.me,
      firstSeq: target.maxSeq(channel, origin) + 1,
    });
    const kept = ops.length === 0 || (await target.store(channel, ops));
    if (!kept) continue;
    made += ops.length;
    storage.removeItem(msgKey);
    storage.removeItem(pinKey);
  }
  return made;
}
