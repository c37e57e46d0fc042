// Auto-moderation evaluation: the same verdict on every client, from the server's rules.
import type { AccessSnapshot, Automod } from './snapshot';
import { exempt } from './snapshot';

export type RuleName = 'illegal' | 'words' | 'links' | 'mentions' | 'spam';

export interface EarlierMessage {
  time: number;
  text: string;
}

export function prepareText(text: string): string {
  return text
    .replace(/<:[^:<>\s]+:[0-9a-f-]+>/gi, ' ')
    .replace(/<(?:gif|sticker):[^>]*>/gi, ' ')
    .toLowerCase()
    .replace(/ё/g, 'е');
}

const WORD = /[\p{L}\p{N}_]/u;

/** Whether a rule's word pattern matches the prepared text. */
export function matchesPattern(pattern: string, text: string): boolean {
  let p = pattern.trim().toLowerCase().replace(/ё/g, 'е');
  const lead = p.startsWith('*');
  const trail = p.endsWith('*') && p.length > 1;
  p = p.replace(/^\*+/, '').replace(/\*+$/, '');
  if (!p) return false;
  if (lead && trail) return text.includes(p);
  for (let i = text.indexOf(p); i >= 0; i = text.indexOf(p, i + 1)) {
    const before = i === 0 ? '' : text[i - 1]!;
    const after = text[i + p.length] ?? '';
    const okBefore = lead || before === '' || !WORD.test(before);
    const okAfter = trail || after === '' || !WORD.test(after);
    if (okBefore && okAfter) return true;
  }
  return false;
}

const TLDS = 'ru|com|net|org|io|gg|me|xyz|su|tv|ly|co|info|biz|dev|app|online|site|store|top|рф';
const LINK = new RegExp(
  `(?:https?:\\/\\/|www\\.)([^\\s/?#<>"']+)|(?<![\\p{L}\\p{N}_.@-])((?:[\\p{L}\\p{N}-]+\\.)+(?:${TLDS}))(?![\\p{L}\\p{N}_-])`,
  'giu',
);

export function linkDomains(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(LINK)) {
    let host = (m[1] ?? m[2] ?? '').toLowerCase();
    host = host
      .replace(/^[^@]*@/, '')
      .replace(/:\d*$/, '')
      .replace(/^www\./, '')
      .replace(/\.+$/, '');
    if (host) out.push(host);
  }
  return out;
}

const underDomain = (host: string, domain: string) => {
  const d = domain
    .trim()
    .toLowerCase()
    .replace(/^www\./, '');
  return d !== '' && (host === d || host.endsWith(`.${d}`));
};

export function countMentions(text: string): number {
  const ids = new Set<string>();
  for (const m of text.matchAll(/<@!?([^>\s]+)>/g)) ids.add(m[1]!);
  const names = new Set<string>();
  const stripped = text.replace(/<@!?[^>\s]+>/g, ' ');
  for (const m of stripped.matchAll(/(?:^|[^\p{L}\p{N}_.@-])@([\p{L}\p{N}_.-]{2,32})(?![\p{L}\p{N}_.-])/gu))
    names.add(m[1]!.toLowerCase());
  return ids.size + names.size;
}

export interface AutomodInput {
  text: string;
  time: number;
  history: EarlierMessage[];
  action?: string;
  siteDomains: string[];
}

export function autoModerate(automod: Automod | null, input: AutomodInput): RuleName | null {
  if (!automod?.enabled) return null;
  const counts = (r: { enabled: boolean; actions: string[]; since: number } | undefined) =>
    !!r && r.enabled && input.time >= r.since && (!input.action || r.actions.includes(input.action));
  const text = prepareText(input.text);
  const { rules } = automod;
  if (counts(rules.illegal) && rules.illegal!.words.some((w) => matchesPattern(w, text))) return 'illegal';
  if (counts(rules.words) && rules.words!.words.some((w) => matchesPattern(w, text))) return 'words';
  if (counts(rules.links)) {
    const allowed = [...input.siteDomains, ...rules.links!.allow];
    if (linkDomains(text).some((h) => !allowed.some((d) => underDomain(h, d)))) return 'links';
  }
  if (counts(rules.mentions) && countMentions(input.text) > rules.mentions!.max) return 'mentions';
  if (counts(rules.spam)) {
    const s = rules.spam!;
    const recent = input.history.filter(
      (h) => h.time <= input.time && input.time - h.time <= s.per_seconds * 1000,
    );
    if (recent.length + 1 > s.max_messages) return 'spam';
    if (s.duplicates && text.trim()) {
      const same = input.history.filter(
        (h) =>
          h.time <= input.time && input.time - h.time <= 60_000 && prepareText(h.text).trim() === text.trim(),
      );
      if (same.length >= 2) return 'spam';
    }
  }
  return null;
}

/** Whether a message is hidden: purged author, or a blocking/deleting rule that hits. */
export function isHidden(
  snap: AccessSnapshot,
  authorId: string,
  text: string,
  time: number,
  history: EarlierMessage[],
  siteDomains: string[],
): boolean {
  for (const p of snap.purges) {
    if (p.user_id !== authorId) continue;
    const since = Date.parse(p.since);
    const until = Date.parse(p.until);
    if (Number.isFinite(since) && Number.isFinite(until) && time >= since && time <= until + 5000)
      return true;
  }
  const am = snap.automod;
  if (!am?.enabled || exempt(snap, authorId)) return false;
  const acting = Object.values(am.rules).some(
    (r) => r && r.enabled && (r.actions.includes('block') || r.actions.includes('delete')),
  );
  if (!acting) return false;
  return (
    autoModerate(am, { text, time, history, action: 'block', siteDomains }) !== null ||
    autoModerate(am, { text, time, history: [], action: 'delete', siteDomains }) !== null
  );
}
