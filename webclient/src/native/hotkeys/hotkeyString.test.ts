import { describe, expect, it } from 'vitest';

import { collidesWithPtt, displayHotkey, keyToVk, sameHotkey, toAccelerator, toNative } from './hotkeyString';
import { mouseButtonHotkey, recordHotkey, recordPttKey } from './recordHotkey';

describe('native form', () => {
  it.each([
    ['KeyM', { mods: 0, vk: 77 }],
    ['Ctrl+KeyM', { mods: 1, vk: 77 }],
    ['Ctrl+Alt+Shift+Meta+Digit5', { mods: 15, vk: 53 }],
    ['Control+Super+F10', { mods: 9, vk: 121 }],
    ['F1', { mods: 0, vk: 112 }],
    ['F24', { mods: 0, vk: 135 }],
    ['Numpad0', { mods: 0, vk: 96 }],
    ['Numpad9', { mods: 0, vk: 105 }],
    ['Mouse3', { mods: 0, vk: 4 }],
    ['Mouse4', { mods: 0, vk: 5 }],
    ['Mouse5', { mods: 0, vk: 6 }],
    ['Backquote', { mods: 0, vk: 192 }],
    ['Shift+Slash', { mods: 4, vk: 191 }],
    ['NumpadEnter', { mods: 0, vk: 13 }],
    ['Enter', { mods: 0, vk: 13 }],
    ['ArrowDown', { mods: 0, vk: 40 }],
    ['NumpadDecimal', { mods: 0, vk: 110 }],
    ['Pause', { mods: 0, vk: 19 }],
  ])('%s', (hotkey, native) => {
    expect(toNative(hotkey)).toEqual(native);
  });

  it.each([
    'Ctrl+Shift',
    'Ctrl',
    'F25',
    'Tab',
    'Backspace',
    'Escape',
    'IntlBackslash',
    'Mouse6',
    'KeyM+Ctrl',
    '',
  ])('%s has none', (hotkey) => {
    expect(toNative(hotkey)).toBeNull();
  });
});

describe('accelerator form', () => {
  it.each([
    ['KeyM', 'M'],
    ['Ctrl+KeyM', 'Control+M'],
    ['Meta+Digit1', 'Super+1'],
    ['Alt+Shift+F12', 'Alt+Shift+F12'],
    ['Numpad3', 'num3'],
    ['Backquote', '`'],
    ['Backslash', '\\'],
    ['Quote', "'"],
    ['Space', 'Space'],
    ['PageDown', 'PageDown'],
    ['NumpadAdd', 'numadd'],
    ['NumpadSubtract', 'numsub'],
    ['NumpadMultiply', 'nummult'],
    ['NumpadDivide', 'numdiv'],
    ['NumpadDecimal', 'numdec'],
  ])('%s -> %s', (hotkey, accel) => {
    expect(toAccelerator(hotkey)).toBe(accel);
  });

  it.each(['Mouse4', 'ArrowUp', 'Delete', 'Enter', 'Ctrl'])('%s has none', (hotkey) => {
    expect(toAccelerator(hotkey)).toBeNull();
  });
});

describe('same hotkey and collisions', () => {
  it.each([
    ['Ctrl+KeyM', 'Ctrl+KeyM', true],
    ['Control+KeyM', 'Ctrl+KeyM', true], // displayed alike
    ['Shift+Ctrl+KeyM', 'Ctrl+Shift+KeyM', true],
    ['Enter', 'NumpadEnter', true], // one virtual key
    ['Ctrl+KeyM', 'Alt+KeyM', false],
    ['KeyM', 'Ctrl+KeyM', false],
    ['Numpad1', 'Digit1', false],
    ['Mouse4', 'Mouse5', false],
  ])('%s vs %s', (a, b, same) => {
    expect(sameHotkey(a, b)).toBe(same);
    expect(sameHotkey(b, a)).toBe(same);
  });

  it('nothing is the same as a missing hotkey', () => {
    expect(sameHotkey(null, null)).toBe(false);
    expect(sameHotkey('KeyM', '')).toBe(false);
  });

  it.each([
    ['KeyV', 'KeyV', true],
    ['Ctrl+KeyV', 'KeyV', true], // last component
    ['NumpadEnter', 'Enter', true], // same virtual key
    ['Ctrl+KeyM', 'KeyV', false],
    ['Mouse4', 'Mouse4', true],
    ['KeyV', null, false],
  ])('%s against push-to-talk %s', (hotkey, ptt, collides) => {
    expect(collidesWithPtt(hotkey, ptt)).toBe(collides);
  });

  it('displays canonical names', () => {
    expect(displayHotkey('Control+Shift+KeyM')).toBe('Ctrl+Shift+M');
    expect(displayHotkey('Numpad3')).toBe('Num 3');
    expect(displayHotkey('Mouse4')).toBe('Mouse 4');
    expect(keyToVk('KeyZ')).toBe(90);
  });
});

describe('recording', () => {
  const press = (
    code: string,
    mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {},
  ) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    ['ControlLeft', { ctrlKey: true }],
    ['ShiftRight', { shiftKey: true }],
    ['CapsLock', {}],
    ['CapsLock', { ctrlKey: true }],
    ['NumLock', {}],
    ['Tab', {}],
    ['Tab', { altKey: true }],
    ['KeyM', {}],
    ['Digit1', {}],
    ['Space', {}],
    ['Enter', {}],
    ['Backspace', {}],
    ['Escape', {}],
  ])('refuses %s %o', (code, mods) => {
    expect(recordHotkey(press(code, mods))).toEqual({ kind: 'refused' });
  });

  it.each([
    ['KeyM', { ctrlKey: true }, 'Ctrl+KeyM'],
    ['Digit1', { shiftKey: true, altKey: true }, 'Alt+Shift+Digit1'],
    ['F8', {}, 'F8'],
    ['Numpad5', {}, 'Numpad5'],
    ['Backquote', {}, 'Backquote'],
    ['Space', { metaKey: true }, 'Meta+Space'],
  ])('records %s %o', (code, mods, hotkey) => {
    expect(recordHotkey(press(code, mods))).toEqual({ kind: 'hotkey', hotkey });
  });

  it('records push-to-talk as one key, Escape cancelling', () => {
    expect(recordPttKey({ code: 'KeyV' })).toEqual({ kind: 'hotkey', hotkey: 'KeyV' });
    expect(recordPttKey({ code: 'Space' })).toEqual({ kind: 'hotkey', hotkey: 'Space' });
    expect(recordPttKey({ code: 'Escape' })).toEqual({ kind: 'cancelled' });
    expect([0, 1, 2, 3, 4].map(mouseButtonHotkey)).toEqual([null, 'Mouse3', null, 'Mouse4', 'Mouse5']);
  });
});
