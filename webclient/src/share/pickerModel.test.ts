import { describe, expect, it } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { PickerModel } from './pickerModel';
import { HINT_SCREEN, type ScreenEntry, type WindowEntry } from './sources';

const screen = (id: string): ScreenEntry => ({
  id,
  title: `Экран ${id}`,
  width: 1,
  height: 1,
  primary: false,
  thumb: null,
});
const win = (id: string, over: Partial<WindowEntry> = {}): WindowEntry => ({
  id,
  title: `w${id}`,
  exe: '',
  game: null,
  thumb: null,
  icon: null,
  width: 1,
  height: 1,
  fullscreen: false,
  minimized: false,
  ...over,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('picker', () => {
  it('reloads every 4 s while visible, orders windows and clears a vanished selection', async () => {
    const clock = new FakeClock();
    let visible = true;
    let calls = 0;
    let lists = { screens: [screen('1')], windows: [win('a'), win('g', { game: 'Dota 2' })] };
    const m = new PickerModel({ list: async () => (calls++, lists), clock, visible: () => visible });
    m.start();
    await settle();
    expect(m.snapshot.windows.map((w) => w.id)).toEqual(['g', 'a']);
    m.select('window', 'a');
    expect(m.source).toMatchObject({ kind: 'window', id: 'a' });

    lists = { screens: [screen('1')], windows: [win('g', { game: 'Dota 2' })] };
    clock.advance(3999);
    await settle();
    expect(calls).toBe(1);
    clock.advance(1);
    await settle();
    expect(calls).toBe(2);
    expect(m.snapshot.selection).toBeNull();

    visible = false;
    clock.advance(8000);
    await settle();
    expect(calls).toBe(2);
    visible = true;
    clock.advance(4000);
    await settle();
    expect(calls).toBe(3);

    m.select('screen', '1');
    expect(m.snapshot.hint.text).toBe(HINT_SCREEN);
    m.dispose();
    clock.advance(60_000);
    await settle();
    expect(calls).toBe(3);
  });

  it('shows empty lists when listing fails', async () => {
    const m = new PickerModel({ list: async () => Promise.reject(new Error('x')), clock: new FakeClock() });
    m.start();
    await settle();
    expect(m.snapshot).toMatchObject({ screens: [], windows: [], loading: false });
  });
});
