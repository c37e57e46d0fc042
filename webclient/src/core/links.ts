// Incoming links (QR sign-in, server templates, invites) and sign-up attribution.
import type { KeyValueStore } from './storage';

export type IncomingLink =
  { kind: 'qr'; id: string } | { kind: 'template'; code: string } | { kind: 'invite'; code: string };

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const CODE = /^[A-Za-z0-9]{4,16}$/;

export function parseIncomingLink(input: string): IncomingLink | null {
  const text = input.trim();
  if (!text) return null;
  const qr = /(?:^qr-login\/|#qr-login\/|\/qr-login\/|^corvintide:\/\/qr-login\/)([^/?#\s]+)/i.exec(text);
  if (qr) return UUID.test(qr[1]!) ? { kind: 'qr', id: qr[1]!.toLowerCase() } : null;
  const tpl = /\/template\/([^/?#\s]+)\/?(?:[?#].*)?$/i.exec(text);
  if (tpl) return CODE.test(tpl[1]!) ? { kind: 'template', code: tpl[1]! } : null;
  const inv =
    /^corvintide:\/\/invite\/([^/?#\s]+)\/?$/i.exec(text) ??
    /\/invite\/([^/?#\s]+)\/?(?:[?#].*)?$/i.exec(text);
  if (inv) return CODE.test(inv[1]!) ? { kind: 'invite', code: inv[1]!.toUpperCase() } : null;
  if (CODE.test(text)) return { kind: 'invite', code: text.toUpperCase() };
  return null;
}

export const SIGNUP_SRC_KEY = 'ct_signup_src';
export const PENDING_INVITE_KEY = 'ct-pending-invite';

/** Keeps the first attribution seen ("utm_source=<s>[:<campaign>]" or "ref=<r>"); never overwrites. */
export function recordAttribution(search: string, storage: KeyValueStore): void {
  if (storage.getItem(SIGNUP_SRC_KEY)) return;
  const q = new URLSearchParams(search);
  const source = q.get('utm_source')?.trim();
  const campaign = q.get('utm_campaign')?.trim();
  const ref = q.get('ref')?.trim();
  let value = '';
  if (source) value = `utm_source=${source}${campaign ? `:${campaign}` : ''}`;
  else if (ref) value = `ref=${ref}`;
  if (value) storage.setItem(SIGNUP_SRC_KEY, value.slice(0, 64));
}

export function inviteJoinError(status: number | undefined, message: string | undefined): string {
  if (status === 404) return 'Приглашение не найдено';
  if (message && !/^HTTP \d+$/.test(message)) return message;
  return 'Не удалось вступить по приглашению';
}
