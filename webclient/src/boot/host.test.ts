import { describe, expect, it } from 'vitest';
import { hostKind, nativeBridge, platformOf, windowRole } from './host';
import { powerSave, stretchedPeriod } from './activity';

describe('host and window role', () => {
  const bridge = {
    invoke: async () => null,
    listen: async () => () => undefined,
    emit: async () => undefined,
  };
  it.each([
    [{ __TIDE_BRIDGE__: bridge }, 'desktop'],
    [{ __TIDE_BRIDGE__: {} }, 'browser'],
    [{ __TIDE_PHONE__: { platform: 'android' } }, 'phone'],
    [{ __TIDE_PHONE__: { platform: 'web' } }, 'browser'],
    [{}, 'browser'],
  ])('host of %j', (w, expected) => {
    expect(hostKind(w)).toBe(expected);
    expect(nativeBridge(w) !== null).toBe(expected === 'desktop');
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
