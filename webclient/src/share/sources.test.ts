import { describe, expect, it } from 'vitest';
import {
  HINT_EXCLUSIVE,
  HINT_NO_GAMES,
  HINT_SCREEN,
  hintGames,
  keepSelection,
  orderWindows,
  parseScreens,
  parseWindows,
  pickerHint,
  sourceOf,
  type WindowEntry,
} from './sources';

const BMP = 'data:image/bmp;base64,Qk0=';

function win(id: string, over: Partial<WindowEntry> = {}): WindowEntry {
  return {
    id,
    title: `w${id}`,
    exe: 'app.exe',
    game: null,
    thumb: BMP,
    icon: null,
    width: 800,
    height: 600,
    fullscreen: false,
    minimized: false,
    ...over,
  };
}

describe('host source lists', () => {
  it('keeps well-formed entries, drops broken ones and non-inline pictures', () => {
    const screens = parseScreens([
      { id: '65537', title: 'Экран 1', width: 1920, height: 1080, primary: true, thumb: BMP },
      { id: 'abc', title: 'x' },
      null,
      { id: '-42', title: 'Экран 2', width: -5, height: 'x', primary: 'yes', thumb: 'https://evil/x.png' },
    ]);
    expect(screens).toEqual([
      { id: '65537', title: 'Экран 1', width: 1920, height: 1080, primary: true, thumb: BMP },
      { id: '-42', title: 'Экран 2', width: 0, height: 0, primary: false, thumb: null },
    ]);
    const windows = parseWindows([
      { id: '1', title: ' Notes', exe: 'notes.exe', game: null, thumb: null, icon: BMP, minimized: true },
      { id: '2', title: 'cs', game: 'Counter-Strike 2', thumb: 'javascript:alert(1)', fullscreen: true },
      { title: 'no id' },
    ]);
    expect(windows.map((w) => [w.id, w.title, w.game, w.thumb, w.icon, w.minimized, w.fullscreen])).toEqual([
      ['1', ' Notes', null, null, BMP, true, false],
      ['2', 'cs', 'Counter-Strike 2', null, null, false, true],
    ]);
    expect(parseWindows({ not: 'a list' })).toEqual([]);
  });

  it('orders games first, then windows that are not minimised, otherwise as the host listed them', () => {
    const list = [
      win('1', { minimized: true }),
      win('2'),
      win('3', { game: 'Dota 2', minimized: true }),
      win('4'),
      win('5', { game: 'Minecraft' }),
    ];
    expect(orderWindows(list).map((w) => w.id)).toEqual(['5', '3', '2', '4', '1']);
  });
});

describe('picker hint', () => {
  const windows = [
    win('1', { game: 'Dota 2', fullscreen: true }),
    win('2', { game: 'Minecraft', thumb: null }),
    win('3', { game: 'Dota 2', thumb: null, minimized: true }),
    win('4'),
  ];
  it.each([
    ['full-screen game', { kind: 'window', id: '1' }, HINT_EXCLUSIVE, true],
    ['game without a picture', { kind: 'window', id: '2' }, HINT_EXCLUSIVE, true],
    [
      'minimised game without a picture',
      { kind: 'window', id: '3' },
      hintGames(['Dota 2', 'Minecraft']),
      false,
    ],
    ['ordinary window', { kind: 'window', id: '4' }, hintGames(['Dota 2', 'Minecraft']), false],
    ['a screen', { kind: 'screen', id: '9' }, HINT_SCREEN, false],
    ['nothing', null, hintGames(['Dota 2', 'Minecraft']), false],
  ] as const)('%s', (_name, sel, text, strong) => {
    expect(pickerHint(windows, sel)).toEqual({ text, strong });
  });

  it('without game windows points to the applications tab', () => {
    expect(pickerHint([win('4')], null).text).toBe(HINT_NO_GAMES);
    expect(hintGames(['A', 'B'])).toMatch(/^Игры \(A, B\) сверху в списке/);
  });
});

describe('selection', () => {
  const screens = parseScreens([{ id: '7', title: 'Экран 1', width: 10, height: 10, primary: true }]);
  const windows = [win('1', { game: 'Dota 2', fullscreen: true })];
  it('is cleared when its entry disappeared and kept otherwise', () => {
    expect(keepSelection({ kind: 'window', id: '1' }, screens, windows)).toEqual({ kind: 'window', id: '1' });
    expect(keepSelection({ kind: 'window', id: '7' }, screens, windows)).toBeNull();
    expect(keepSelection({ kind: 'screen', id: '7' }, screens, [])).toEqual({ kind: 'screen', id: '7' });
  });
  it('becomes the source with game and full-screen for windows', () => {
    expect(sourceOf({ kind: 'window', id: '1' }, screens, windows)).toEqual({
      kind: 'window',
      id: '1',
      title: 'w1',
      game: 'Dota 2',
      fullscreen: true,
    });
    expect(sourceOf({ kind: 'screen', id: '7' }, screens, windows)).toEqual({
      kind: 'screen',
      id: '7',
      title: 'Экран 1',
    });
  });
});
