import { describe, expect, it } from 'vitest';
import { loadBridge } from '../native/bridge';
import { detectHost } from '../native/host';
import { platformOf, windowRole } from './host';
import { powerSave, stretchedPeriod } from './activity';

describe('host and window role', () => {
  // The host is decided by the desktop program's marker only; the platform name follows from it.
  it.each([
    [{ __CT_DESKTOP__: { label: 'main', bridge: '/__bridge' } }, 'desktop'],
    [{ __CT_DESKTOP__: { bridge: '/__bridge' } }, 'web'],
    [{ __CT_PHONE__: { isNativePlatform: () => true } }, 'android'],
    [{ __TIDE_BRIDGE__: { invoke: async () => null } }, 'web'],
    [{}, 'web'],
  ])('platform of %o', (w, expected) => {
    expect(platformOf(detectHost(w as unknown as Window), 'Mozilla/5.0 (X11; Linux)', 0)).toBe(expected);
  });

  it('the bridge loader refuses outside the desktop program', async () => {
    await expect(loadBridge()).rejects.toThrow(/desktop program/);
  });

  it.each([
    ['browser', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)', 0, 'web-ios'],
    ['browser', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', 5, 'web-ios'],
    ['browser', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', 0, 'web'],
    ['desktop', 'anything', 0, 'desktop'],
    ['phone', 'anything', 0, 'android'],
  ] as const)('platform %s %s', (kind, ua, touch, expected) => {
    expect(platformOf(kind, ua, touch)).toBe(expected);
  });

  it('window role from the hash', () => {
    expect(windowRole('#overlay')).toBe('overlay');
    expect(windowRole('#pointers')).toBe('pointers');
    expect(windowRole('#qr-login/x')).toBe('main');
  });
});

describe('power-save', () => {
  const base = { hidden: false, focused: true, minimized: false, gameMode: false };
  it.each([
    [base, false],
    [{ ...base, hidden: true }, true],
    [{ ...base, focused: false }, true],
    [{ ...base, minimized: true }, true],
    [{ ...base, gameMode: true }, true],
  ])('%j', (a, expected) => {
    expect(powerSave(a)).toBe(expected);
  });

  it.each([
    [10_000, false, 10_000],
    [10_000, true, 120_000],
    [60_000, true, 240_000],
    [300_000, true, 600_000],
  ])('period %i (saving %s)', (p, saving, expected) => {
    expect(stretchedPeriod(p, saving)).toBe(expected);
  });
});
