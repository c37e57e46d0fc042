import { act } from 'react';
import { describe, expect, it } from 'vitest';

import { useHotkeyStore } from '../store';
import { HotkeyRecorder } from './HotkeyRecorder';
import { testRoot } from '../../../ui/testRoot';

const t = testRoot();

function render(mode: 'hotkey' | 'ptt', value: string | null = null) {
  const changes: (string | null)[] = [];
  act(() => t.root.render(<HotkeyRecorder mode={mode} value={value} onChange={(h) => changes.push(h)} />));
  const button = t.host.querySelector('button') as HTMLButtonElement;
  return { changes, button };
}

const key = (code: string, init: KeyboardEventInit = {}) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { code, bubbles: true, ...init }));
  });

describe('HotkeyRecorder', () => {
  it('records a hotkey with a modifier and refuses a plain letter', () => {
    const { changes, button } = render('hotkey', 'Ctrl+KeyM');
    expect(button.textContent).toBe('Ctrl+M');
    act(() => button.click());
    expect(useHotkeyStore.getState().recording).toBe(true);
    key('KeyK');
    key('ShiftLeft', { shiftKey: true });
    expect(changes).toEqual([]);
    key('KeyK', { ctrlKey: true, shiftKey: true });
    expect(changes).toEqual(['Ctrl+Shift+KeyK']);
    expect(useHotkeyStore.getState().recording).toBe(false);
  });

  it('records push-to-talk from a side mouse button, Escape cancels', () => {
    const { changes, button } = render('ptt');
    act(() => button.click());
    key('Escape');
    expect(changes).toEqual([]);
    expect(useHotkeyStore.getState().recording).toBe(false);
    act(() => button.click());
    act(() => {
      window.dispatchEvent(new MouseEvent('mousedown', { button: 0 }));
      window.dispatchEvent(new MouseEvent('mousedown', { button: 3 }));
    });
    expect(changes).toEqual(['Mouse4']);
  });
});
