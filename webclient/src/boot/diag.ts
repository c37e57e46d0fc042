// The diagnostic log: console errors, warnings, uncaught errors and unhandled rejections, kept for
// bug reports with secrets masked.

export interface DiagEntry {
  time: number;
  level: 'error' | 'warn' | 'info';
  text: string;
}

export const DIAG_LIMIT = 80;
export const DIAG_TEXT_LIMIT = 600;
const HIDDEN = '[скрыто]';

/** Masks bearer tokens, token/password values and anything shaped like a JSON web token. */
export function maskSecrets(text: string): string {
  return text
    .replace(/\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g, '[jwt]')
    .replace(/(Bearer\s+)[^\s"',;]+/gi, `$1${HIDDEN}`)
    .replace(/((?:access_token|refresh_token)=)[^&\s"',;]+/gi, `$1${HIDDEN}`)
    .replace(
      /(["']?\b(?:[a-z_]*token|password)["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;&}]+)/gi,
      (_m, head: string, value: string) =>
        value === `${HIDDEN}` || value === '[jwt]' ? `${head}${value}` : `${head}${quoteLike(value)}`,
    );
}

function quoteLike(value: string): string {
  if (value.startsWith('"')) return `"${HIDDEN}"`;
  if (value.startsWith("'")) return `'${HIDDEN}'`;
  return HIDDEN;
}

export function formatArgs(args: unknown[]): string {
  return args
    .map((a) => {
      if (typeof a === 'string') return a;
      if (a instanceof Error) return a.stack ?? `${a.name}: ${a.message}`;
      try {
        return JSON.stringify(a);
      } catch {
        return String(a);
      }
    })
    .join(' ');
}

export class DiagLog {
  private items: DiagEntry[] = [];
  constructor(private readonly now: () => number = Date.now) {}

  add(level: DiagEntry['level'], text: string): void {
    const clean = maskSecrets(text).slice(0, DIAG_TEXT_LIMIT);
    const last = this.items[this.items.length - 1];
    if (last && last.level === level && last.text === clean) return;
    this.items.push({ time: this.now(), level, text: clean });
    if (this.items.length > DIAG_LIMIT) this.items.splice(0, this.items.length - DIAG_LIMIT);
  }

  entries(): DiagEntry[] {
    return this.items.slice();
  }
}

export const diagLog = new DiagLog();

let installed = false;

/** Hooks console errors and warnings and the page's uncaught failures into the log. */
export function installDiagnostics(target: Window = window, log: DiagLog = diagLog): void {
  if (installed) return;
  installed = true;
  for (const level of ['error', 'warn'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      log.add(level, formatArgs(args));
      original(...args);
    };
  }
  target.addEventListener('error', (ev: ErrorEvent) => {
    log.add('error', `${ev.message} @ ${ev.filename}:${ev.lineno}:${ev.colno}`);
  });
  target.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
    log.add('error', `Unhandled rejection: ${formatArgs([ev.reason])}`);
  });
}
