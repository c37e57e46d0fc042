import { describe, expect, it } from 'vitest';
import { dialBackoffMs, relayUpgradeDueMs } from './backoff';
import { decideReachability, type ReachInput } from './reachability';

const T = 100_000;
const base: ReachInput = {
  now: T,
  channelOpen: false,
  path: 'direct',
  linkStartedAt: T - 1000,
  linkDead: false,
  firstSeen: T - 1000,
  hasLearnedRoute: false,
  neighbourRoute: false,
  relayAvailable: true,
  relayHasKey: false,
  gatewayUsable: true,
};

describe('reachability', () => {
  it.each<[string, Partial<ReachInput>, string, boolean]>([
    ['own channel open', { channelOpen: true }, 'direct', false],
    ['own channel over a relay server', { channelOpen: true, path: 'turn' }, 'turn', false],
    ['young link, no other way', {}, 'connecting', false],
    ['young link with a neighbour route', { neighbourRoute: true }, 'connecting', false],
    [
      'link 8000 ms old with a neighbour route',
      { linkStartedAt: T - 8000, neighbourRoute: true },
      'relay',
      false,
    ],
    [
      'link 7999 ms old with a neighbour route',
      { linkStartedAt: T - 7999, neighbourRoute: true },
      'connecting',
      false,
    ],
    ['failed link with a neighbour route', { linkDead: true, neighbourRoute: true }, 'relay', false],
    ['learned route', { hasLearnedRoute: true, neighbourRoute: true }, 'relay', false],
    ['no link, first seen 8 s ago', { linkStartedAt: null, firstSeen: T - 8000 }, 'none', true],
    ['dead link seen 2499 ms ago', { linkDead: true, firstSeen: T - 2499 }, 'none', false],
    ['dead link seen 2500 ms ago', { linkDead: true, firstSeen: T - 2500 }, 'none', true],
    ['relay key and usable gateway', { relayHasKey: true }, 'server', true],
    ['relay key, gateway not usable', { relayHasKey: true, gatewayUsable: false }, 'connecting', true],
    [
      'relay key but a neighbour route',
      { relayHasKey: true, neighbourRoute: true, linkDead: true },
      'relay',
      false,
    ],
    ['no relay possible', { linkDead: true, relayAvailable: false, relayHasKey: true }, 'none', false],
  ])('%s', (_name, change, kind, ensure) => {
    expect(decideReachability({ ...base, ...change })).toEqual({ kind, ensureKeyExchange: ensure });
  });
});

describe('dialling backoff', () => {
  it.each([
    [0, 3000],
    [1, 3000],
    [2, 6000],
    [3, 12_000],
    [4, 24_000],
    [5, 30_000],
    [12, 30_000],
  ])('after %i failures waits %i ms', (failures, ms) => {
    expect(dialBackoffMs(failures)).toBe(ms);
  });

  it.each([
    [0, 90_000],
    [1, 180_000],
    [2, 270_000],
    [3, null],
  ])('relay-only upgrade after %i tries is due after %s ms', (tries, ms) => {
    expect(relayUpgradeDueMs(tries)).toBe(ms);
  });
});
