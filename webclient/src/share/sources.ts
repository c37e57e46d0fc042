// The native picker's data: the host's screen and window entries (checked, since they come from
// outside the page), the order windows are shown in, and the hint under the list.

export interface ScreenEntry {
  id: string;
  title: string;
  width: number;
  height: number;
  primary: boolean;
  thumb: string | null;
}

export interface WindowEntry {
  id: string;
  title: string;
  exe: string;
  game: string | null;
  thumb: string | null;
  icon: string | null;
  width: number;
  height: number;
  fullscreen: boolean;
  minimized: boolean;
}

/** What the picker hands on to start a share. */
export interface CaptureSource {
  kind: 'screen' | 'window';
  id: string;
  title: string;
  game?: string | null;
  fullscreen?: boolean;
}

const PICTURE = /^data:image\/(bmp|png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$/;

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const int = (v: unknown): number =>
  typeof v === 'number' && Number.isFinite(v) ? Math.max(0, Math.trunc(v)) : 0;
// Only inline pictures: an entry must never make the page load an address the host did not draw.
const picture = (v: unknown): string | null => (typeof v === 'string' && PICTURE.test(v) ? v : null);
const ID = /^\s*[+-]?\d{1,20}\s*$/;

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function parseScreens(v: unknown): ScreenEntry[] {
  if (!Array.isArray(v)) return [];
  const out: ScreenEntry[] = [];
  for (const e of v) {
    if (!isObj(e)) continue;
    const id = str(e.id);
    if (id === null || !ID.test(id)) continue;
    out.push({
      id,
      title: str(e.title) ?? '',
      width: int(e.width),
      height: int(e.height),
      primary: e.primary === true,
      thumb: picture(e.thumb),
    });
  }
  return out;
}

export function parseWindows(v: unknown): WindowEntry[] {
  if (!Array.isArray(v)) return [];
  const out: WindowEntry[] = [];
  for (const e of v) {
    if (!isObj(e)) continue;
    const id = str(e.id);
    if (id === null || !ID.test(id)) continue;
    const game = str(e.game);
    out.push({
      id,
      title: str(e.title) ?? '',
      exe: str(e.exe) ?? '',
      game: game && game.trim() ? game : null,
      thumb: picture(e.thumb),
      icon: picture(e.icon),
      width: int(e.width),
      height: int(e.height),
      fullscreen: e.fullscreen === true,
      minimized: e.minimized === true,
    });
  }
  return out;
}

/** Games first, then windows that are not minimised; otherwise the host's order (stable). */
export function orderWindows(list: readonly WindowEntry[]): WindowEntry[] {
  const rank = (w: WindowEntry) => (w.game ? 0 : 2) + (w.minimized ? 1 : 0);
  return list
    .map((w, i) => ({ w, i }))
    .sort((a, b) => rank(a.w) - rank(b.w) || a.i - b.i)
    .map((x) => x.w);
}

export const HINT_EXCLUSIVE =
  'Игра в эксклюзивном полноэкранном режиме может транслироваться чёрным экраном. В настройках графики игры выберите «Окно без рамки» (Borderless / «Оконный без рамки») — картинка будет видна, а FPS почти не изменится.';
export const HINT_SCREEN =
  'Весь экран: чтобы Corvin Tide не попал в кадр, включите «Скрывать окно из трансляции» в настройках. Для игр лучше выбрать само окно игры во вкладке «Приложения».';
export const HINT_NO_GAMES =
  'Игра идёт в полноэкранном режиме? Выберите её окно во вкладке «Приложения». Если картинка чёрная — включите в игре «Окно без рамки».';

export function hintGames(names: readonly string[]): string {
  return `Игры (${names.join(', ')}) сверху в списке — выберите окно игры, она захватится даже в полноэкранном режиме. Если картинка чёрная — включите в игре «Окно без рамки».`;
}

export type Selection = { kind: 'screen' | 'window'; id: string } | null;

/** The hint under the list for the current selection. */
export function pickerHint(
  windows: readonly WindowEntry[],
  selection: Selection,
): { text: string; strong: boolean } {
  if (selection?.kind === 'window') {
    const w = windows.find((x) => x.id === selection.id);
    if (w?.game && (w.fullscreen || (!w.thumb && !w.minimized)))
      return { text: HINT_EXCLUSIVE, strong: true };
  }
  if (selection?.kind === 'screen') return { text: HINT_SCREEN, strong: false };
  const games = [...new Set(windows.filter((w) => w.game).map((w) => w.game as string))];
  return { text: games.length ? hintGames(games) : HINT_NO_GAMES, strong: false };
}

/** A selection whose entry disappeared from the reloaded lists is cleared. */
export function keepSelection(
  selection: Selection,
  screens: readonly ScreenEntry[],
  windows: readonly WindowEntry[],
): Selection {
  if (!selection) return null;
  const list = selection.kind === 'screen' ? screens : windows;
  return list.some((e) => e.id === selection.id) ? selection : null;
}

/** The source the picker starts with: kind, id, title, and for windows game and full-screen. */
export function sourceOf(
  selection: Selection,
  screens: readonly ScreenEntry[],
  windows: readonly WindowEntry[],
): CaptureSource | null {
  if (!selection) return null;
  if (selection.kind === 'screen') {
    const s = screens.find((e) => e.id === selection.id);
    return s ? { kind: 'screen', id: s.id, title: s.title } : null;
  }
  const w = windows.find((e) => e.id === selection.id);
  return w ? { kind: 'window', id: w.id, title: w.title, game: w.game, fullscreen: w.fullscreen } : null;
}
