// Vetting of operations that came from elsewhere: signature, integration rules and the author's
// access to the channel at the time.
import { P } from '../perms/bits';
import { isIntegration, signingDevice } from './operation';
import type { KeyLookup, OperationRules, Verdict } from './ports';
import type { Operation } from './types';

export const INVALID_SIGNATURE_LOG = 'p2p: dropped op with an invalid signature';
/** Older operations are history: permissions may have changed since, so they are not re-checked. */
export const ACCESS_CHECK_WINDOW_MS = 10 * 60_000;

export type VetResult =
  | { keep: true; op: Operation; flagged: boolean }
  | { keep: false; reason: 'signature' | 'unverifiable' | 'access' };

export interface VetContext {
  rules: OperationRules;
  keys: KeyLookup;
  now: number;
  /** The author's permission bits in the channel; null when unknown. */
  permissions: (user: string) => number | null;
}

/**
 * Decides on one operation; a kept one is a copy with the unverified flag set or cleared.
 * `checked` is the signature verdict when it was asked for already.
 */
export async function vet(op: Operation, ctx: VetContext, checked?: Promise<Verdict>): Promise<VetResult> {
  const verdict = await (checked ?? ctx.rules.verify(op, ctx.keys));
  if (verdict === 'invalid') return { keep: false, reason: 'signature' };
  const { u: _u, local: _local, ...clean } = op;
  if (isIntegration(op.a)) {
    if (verdict !== 'valid' || signingDevice(op) !== 'relay') return { keep: false, reason: 'unverifiable' };
    if (op.k !== 'msg') return { keep: false, reason: 'access' };
    return { keep: true, op: clean, flagged: false };
  }
  if (ctx.now - op.ts <= ACCESS_CHECK_WINDOW_MS) {
    const p = ctx.permissions(op.a);
    if (p !== null) {
      const need = op.k === 'del' ? P.VIEW_CHANNEL : P.VIEW_CHANNEL | P.SEND_MESSAGES;
      if ((p & need) !== need) return { keep: false, reason: 'access' };
    }
  }
  if (verdict === 'unknown') return { keep: true, op: { ...clean, u: true }, flagged: true };
  return { keep: true, op: clean, flagged: false };
}
