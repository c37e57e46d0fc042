// The operation format: which operations a channel accepts, the bytes a signature covers, signing
// and checking, and building the user's own operations within the format's limits.
import { fromBase64Url, toBase64Url, utf8 } from '../core/bytes';
import { type Signer } from '../core/ed25519';
import { checkSignature, warmSignatureChecks } from '../core/signatureCheck';
import { canonicalJson } from './canonical';
import { OPERATION_LABEL } from './labels';
import type { KeyLookup, OperationRules, Verdict } from './ports';
import type { Operation, OpKind, Poll } from './types';

export const MAX_ORIGIN = 120;
export const MAX_TEXT = 8000;
export const MAX_THREAD_NAME = 100;
export const MAX_TITLE = 200;
export const MAX_TAGS = 5;
export const MAX_VOTE_OPTIONS = 10;
export const POLL_QUESTION = { min: 1, max: 300 } as const;
export const POLL_OPTIONS = { min: 2, max: 10 } as const;
export const POLL_OPTION_TEXT = { min: 1, max: 100 } as const;
export const FORWARD_LIMITS = { a: 80, n: 100, src: 120 } as const;

export const LEGACY_PREFIX = 'legacy:';
export const LOCAL_PREFIX = 'local:';

/** Authors of integration messages (webhooks and bots) carry these prefixes. */
export const isIntegration = (author: string) => author.startsWith('wh:') || author.startsWith('bot:');

/** An operation that never leaves this device (assistant exchanges). */
export const isLocalOp = (op: Operation) => op.local === true || op.o.startsWith(LOCAL_PREFIX);

/**
 * Operations never offered to peers: local ones, and history migrated from older versions, which
 * carries no signature any peer could check (peers would drop it, and it would be offered again at
 * every synchronisation).
 */
export const staysOnDevice = (op: Operation) => isLocalOp(op) || op.o.startsWith(LEGACY_PREFIX);

/**
 * Whether an outside value is an operation of this channel. Beyond the identity rules, the kind and
 * the message id must be strings: every later step (derivation, storage keys) reads them as such.
 */
export function acceptable(op: unknown, channel: string): op is Operation {
  if (!op || typeof op !== 'object' || Array.isArray(op)) return false;
  const r = op as Record<string, unknown>;
  const { o, s, a } = r;
  if (typeof o !== 'string' || o.length === 0 || o.length > MAX_ORIGIN) return false;
  if (typeof s !== 'number' || !Number.isInteger(s) || s < 1) return false;
  if (r.id !== `${o}#${s}`) return false;
  if (r.ch !== channel) return false;
  if (typeof a !== 'string') return false;
  if (!o.startsWith(`${a}:`) && !o.startsWith(LEGACY_PREFIX)) return false;
  if (typeof r.ts !== 'number' || !Number.isFinite(r.ts)) return false;
  return typeof r.k === 'string' && typeof r.m === 'string';
}

/** The fields that are bookkeeping of one device and never part of what was signed. */
const UNSIGNED = new Set(['sig', 'u', 'local', 'pending']);

/** The exact bytes a signature covers: the label line, then the canonical operation. */
export function signingBytes(op: Operation): Uint8Array<ArrayBuffer> {
  const signed: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(op)) if (!UNSIGNED.has(key)) signed[key] = value;
  return utf8(`${OPERATION_LABEL}\n${canonicalJson(signed)}`);
}

export async function signOperation(op: Operation, signer: Signer): Promise<string> {
  return toBase64Url(await signer.sign(signingBytes(op)));
}

/**
 * The device whose key must have made the signature: the part of the origin after "<author>:".
 * Null when the origin names none (legacy or local history, another author's origin, a nested
 * colon) - such an operation can never carry a checkable signature.
 */
export function signingDevice(op: Pick<Operation, 'o' | 'a'>): string | null {
  const prefix = `${op.a}:`;
  if (!op.o.startsWith(prefix)) return null;
  const device = op.o.slice(prefix.length);
  return device.length > 0 && !device.includes(':') ? device : null;
}

/**
 * Checks an operation's signature. "unknown" only when the device's key is not (yet) known or the
 * lookup failed; everything that cannot verify whatever key turns up - no or malformed signature,
 * an origin without a signing device (migrated "legacy:" and device-only "local:" history, which
 * are never signed, so a copy arriving from elsewhere is indistinguishable from a forgery) - is
 * "invalid".
 */
export async function verifyOperation(op: Operation, keys: KeyLookup): Promise<Verdict> {
  const device = signingDevice(op);
  if (device === null) return 'invalid';
  const sig = typeof op.sig === 'string' ? fromBase64Url(op.sig) : null;
  if (!sig || sig.length !== 64) return 'invalid';
  let key: Uint8Array | null;
  try {
    key = await keys(op.a, device);
  } catch {
    return 'unknown';
  }
  if (!key) return 'unknown';
  let bytes: Uint8Array;
  try {
    bytes = signingBytes(op);
  } catch {
    return 'invalid';
  }
  return (await checkSignature(key, bytes, sig)) ? 'valid' : 'invalid';
}

export const operationRules: OperationRules = {
  acceptable,
  sign: signOperation,
  verify: verifyOperation,
  prepare: warmSignatureChecks,
};

/** Cuts text to at most `max` UTF-16 units without leaving half of a surrogate pair at the end. */
export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

export class OperationError extends Error {
  override name = 'OperationError';
}

/** Fields the user supplies for each kind; the identity fields come from `OperationIdentity`. */
export type OperationFields = { m: string } & Partial<
  Pick<
    Operation,
    | 'text'
    | 'reply'
    | 'att'
    | 'th'
    | 'tn'
    | 'title'
    | 'tags'
    | 'poll'
    | 'fwd'
    | 'nm'
    | 'av'
    | 'emoji'
    | 'add'
    | 'opt'
    | 'bot'
  >
>;

export interface OperationIdentity {
  /** "<user>:<device>", "local:<user>:<device>" or "legacy:<device>". */
  origin: string;
  seq: number;
  channel: string;
  author: string;
  ts: number;
}

function checkPoll(poll: Poll): Poll {
  const q = typeof poll?.q === 'string' ? poll.q.trim() : '';
  if (q.length < POLL_QUESTION.min || q.length > POLL_QUESTION.max)
    throw new OperationError(`A poll question has ${POLL_QUESTION.min} to ${POLL_QUESTION.max} characters`);
  if (!Array.isArray(poll.opts) || poll.opts.length < POLL_OPTIONS.min || poll.opts.length > POLL_OPTIONS.max)
    throw new OperationError(`A poll has ${POLL_OPTIONS.min} to ${POLL_OPTIONS.max} options`);
  const opts = poll.opts.map((o) => (typeof o === 'string' ? o.trim() : ''));
  if (opts.some((o) => o.length < POLL_OPTION_TEXT.min || o.length > POLL_OPTION_TEXT.max))
    throw new OperationError(
      `Each poll option has ${POLL_OPTION_TEXT.min} to ${POLL_OPTION_TEXT.max} characters`,
    );
  return poll.multi ? { q, opts, multi: true } : { q, opts };
}

/** Distinct non-negative whole option indexes in the order given, at most ten. */
export function voteOptions(opt: readonly unknown[]): number[] {
  const out: number[] = [];
  for (const i of opt) {
    if (typeof i !== 'number' || !Number.isInteger(i) || i < 0 || out.includes(i)) continue;
    out.push(i);
    if (out.length === MAX_VOTE_OPTIONS) break;
  }
  return out;
}

function checkIdentity(id: OperationIdentity): void {
  if (!id.origin || id.origin.length > MAX_ORIGIN) throw new OperationError('Bad operation origin');
  if (!Number.isInteger(id.seq) || id.seq < 1) throw new OperationError('Bad operation sequence number');
  if (!Number.isFinite(id.ts)) throw new OperationError('Bad operation time');
  if (!id.channel) throw new OperationError('An operation needs a channel');
  const own =
    id.origin.startsWith(`${id.author}:`) ||
    id.origin.startsWith(`${LOCAL_PREFIX}${id.author}:`) ||
    id.origin.startsWith(LEGACY_PREFIX);
  if (!id.author || !own) throw new OperationError('The origin does not belong to the author');
}

/**
 * Builds one of the user's own operations: texts cut to their limits, tags to five, a vote to ten
 * distinct options; a malformed poll or a missing target is refused with an `OperationError`.
 */
export function makeOperation(kind: OpKind, fields: OperationFields, id: OperationIdentity): Operation {
  checkIdentity(id);
  if (typeof fields.m !== 'string' || !fields.m) throw new OperationError('An operation needs a message id');
  const op: Operation = {
    id: `${id.origin}#${id.seq}`,
    o: id.origin,
    s: id.seq,
    ch: id.channel,
    a: id.author,
    ts: id.ts,
    k: kind,
    m: fields.m,
  };
  if (id.origin.startsWith(LOCAL_PREFIX)) op.local = true;
  switch (kind) {
    case 'msg': {
      op.text = cut(fields.text ?? '', MAX_TEXT);
      if (fields.reply) op.reply = fields.reply;
      if (fields.att?.length) op.att = fields.att;
      if (fields.th) op.th = fields.th;
      if (fields.tn) op.tn = cut(fields.tn, MAX_THREAD_NAME);
      if (fields.title) op.title = cut(fields.title, MAX_TITLE);
      if (fields.tags?.length) op.tags = fields.tags.slice(0, MAX_TAGS);
      if (fields.poll) op.poll = checkPoll(fields.poll);
      if (fields.fwd) {
        const f = fields.fwd;
        op.fwd = { a: cut(f.a, FORWARD_LIMITS.a), n: cut(f.n, FORWARD_LIMITS.n), ts: f.ts };
        if (f.src) op.fwd.src = cut(f.src, FORWARD_LIMITS.src);
      }
      if (fields.nm) op.nm = fields.nm;
      if (fields.av) op.av = fields.av;
      if (fields.bot) op.bot = true;
      break;
    }
    case 'edit':
      op.text = cut(fields.text ?? '', MAX_TEXT);
      break;
    case 'del':
      break;
    case 'react':
      if (typeof fields.emoji !== 'string' || !fields.emoji)
        throw new OperationError('A reaction needs an emoji');
      op.emoji = fields.emoji;
      op.add = fields.add !== false;
      break;
    case 'vote':
      op.opt = voteOptions(fields.opt ?? []);
      break;
    case 'pin':
      op.add = fields.add !== false;
      break;
    default:
      throw new OperationError(`Unknown operation kind ${String(kind)}`);
  }
  return op;
}
