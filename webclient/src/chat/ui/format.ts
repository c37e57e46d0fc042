// How the message list turns derived entries into rows, and the small texts it shows.
import type { ChannelEntry, DerivedMessage } from '../types';

/** Consecutive messages of one author closer than this share one header. */
export const GROUP_GAP_MS = 7 * 60_000;

export type Row =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'message'; key: string; message: DerivedMessage; head: boolean }
  | { kind: 'pin'; key: string; by: string; messageId: string; at: number };

const dayFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });
const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit' });

export const dayLabel = (ms: number) => dayFormat.format(new Date(ms));
export const timeLabel = (ms: number) => timeFormat.format(new Date(ms));

const dayKey = (ms: number) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
};

export const timeOf = (m: DerivedMessage) => {
  const t = Date.parse(m.created_at);
  return Number.isFinite(t) ? t : 0;
};

/** Rows in display order: a separator before each new day, a header where an author's run starts. */
export function buildRows(entries: readonly ChannelEntry[]): Row[] {
  const rows: Row[] = [];
  let day = '';
  let prev: DerivedMessage | null = null;
  for (const e of entries) {
    const at = e.kind === 'message' ? timeOf(e.message) : e.at;
    const k = dayKey(at);
    if (k !== day) {
      day = k;
      prev = null;
      rows.push({ kind: 'day', key: `day:${k}`, label: dayLabel(at) });
    }
    if (e.kind === 'pin-notice') {
      prev = null;
      rows.push({ kind: 'pin', key: `pin:${e.id}`, by: e.by, messageId: e.message_id, at: e.at });
      continue;
    }
    const m = e.message;
    const head =
      !prev ||
      prev.author_id !== m.author_id ||
      (prev.author_name ?? '') !== (m.author_name ?? '') ||
      at - timeOf(prev) > GROUP_GAP_MS ||
      m.reply_to_id !== null ||
      m.forwarded !== null;
    rows.push({ kind: 'message', key: m.id, message: m, head });
    prev = m;
  }
  return rows;
}

/** The line under the list: who is typing, by display name. */
export function typingText(names: readonly string[]): string {
  if (names.length === 0) return '';
  if (names.length === 1) return `${names[0]} печатает…`;
  if (names.length === 2) return `${names[0]} и ${names[1]} печатают…`;
  return 'Несколько человек печатают…';
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ'];

export function fileSize(bytes: number): string {
  let v = Math.max(0, bytes);
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  const n = u === 0 ? String(Math.round(v)) : v.toLocaleString('ru-RU', { maximumFractionDigits: 1 });
  return `${n} ${UNITS[u]}`;
}

/** "1 ответ", "3 ответа", "11 ответов". */
export function repliesLabel(n: number): string {
  const d10 = n % 10;
  const d100 = n % 100;
  if (d10 === 1 && d100 !== 11) return `${n} ответ`;
  if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return `${n} ответа`;
  return `${n} ответов`;
}

export const percent = (count: number, voters: number) =>
  voters > 0 ? Math.round((count * 100) / voters) : 0;
