// The system notification that announces a new version, once per version.
export const NOTIFIED_KEY = 'ct-update-notified';

const BULLET = /^\s*(?:[-*•·‣▪–—]|\d+[.)])(?:\s+|$)/u;

/** First three non-empty lines of the notes without list bullets, joined by " · ". */
export function notificationBody(notes: string | null | undefined): string {
  const lines = (notes ?? '')
    .split(/\r?\n/)
    .map((l) => l.replace(BULLET, '').trim())
    .filter((l) => l.length > 0)
    .slice(0, 3);
  return lines.length ? lines.join(' · ') : 'Откройте Corvin Tide, чтобы обновиться';
}

export function notificationTitle(version: string): string {
  return `Corvin Tide: доступна новая версия ${version}`;
}
