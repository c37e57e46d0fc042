import { describe, expect, it } from 'vitest';
import { buildConfig } from '../core/config';
import {
  candidateServers,
  chooseServer,
  gatewayUrl,
  normaliseServer,
  probeAndChoose,
  type ProbeResult,
} from './servers';

const cfg = buildConfig({
  apiBase: 'https://api.tide.example',
  fallbackServer: 'http://203.0.113.7:8080',
  retiredHosts: [],
  agentDomains: [],
});

const r = (url: string, latency: number, epoch = 0, ready = true): ProbeResult => ({
  url,
  latency,
  epoch,
  ready,
});

describe('server choice', () => {
  it.each([
    ['lowest latency', [r('a', 200), r('b', 30)], 'https://x', 0, false, 'b'],
    ['candidate order within 150 ms', [r('a', 170), r('b', 30)], 'https://x', 0, false, 'a'],
    ['epoch beats latency', [r('a', 300, 3), r('b', 10, 2)], 'https://x', 3, false, 'a'],
    [
      'sticky keeps the current one',
      [r('a', 10), r('https://cur', 140)],
      'https://cur',
      0,
      true,
      'https://cur',
    ],
    [
      'sticky does not keep a stale one',
      [r('a', 10, 2), r('https://cur', 5, 1)],
      'https://cur',
      0,
      true,
      'a',
    ],
  ])('%s', (_n, results, current, epoch, sticky, expected) => {
    const c = chooseServer(results, current, epoch, sticky);
    expect(c.kind === 'none' ? null : c.url).toBe(expected);
  });

  it('reports no ready server and only stale servers', () => {
    expect(chooseServer([r('a', 1, 0, false)], 'x', 0, false)).toEqual({ kind: 'none', reason: 'no-ready' });
    expect(chooseServer([r('a', 1, 1)], 'x', 4, false)).toEqual({ kind: 'none', reason: 'stale' });
  });

  it('derives the gateway address', () => {
    expect(gatewayUrl('https://api.tide.example/')).toBe('wss://api.tide.example/gateway');
    expect(gatewayUrl('http://127.0.0.1:8080')).toBe('ws://127.0.0.1:8080/gateway');
    expect(normaliseServer('  tide.example//  ')).toBe('http://tide.example');
  });

  it('falls back to the built-in list', () => {
    expect(candidateServers([], 'https://x', cfg)).toEqual([
      'https://api.tide.example',
      'http://203.0.113.7:8080',
    ]);
    expect(candidateServers([], 'https://x', { ...cfg, apiBase: '', fallbackServer: '' })).toEqual([
      'https://x',
    ]);
  });

  it('skips probing with a single server and applies a higher epoch and a switch', async () => {
    const logs: string[] = [];
    let state = { apiBase: 'https://api.tide.example', servers: [] as string[], clusterEpoch: 0 };
    const settings = {
      get: () => state,
      set: (p: Partial<typeof state>) => void (state = { ...state, ...p }),
    };
    const one = { ...cfg, fallbackServer: '' };
    let fetched = 0;
    const fetchFn = (async () => (fetched++, new Response('{}'))) as unknown as typeof fetch;
    expect(await probeAndChoose(settings, one, { fetch: fetchFn, now: () => 0 })).toBeNull();
    expect(fetched).toBe(0);

    const answers: Record<string, unknown> = {
      'https://api.tide.example/readyz': { status: 'ready', epoch: 2 },
      'http://203.0.113.7:8080/readyz': { status: 'ready', epoch: 3, role: 'primary' },
    };
    const fetch2 = (async (url: string) =>
      new Response(JSON.stringify(answers[url]))) as unknown as typeof fetch;
    const choice = await probeAndChoose(settings, cfg, {
      fetch: fetch2,
      now: () => 0,
      log: (t) => logs.push(t),
    });
    expect(choice?.kind).toBe('switch');
    expect(state.apiBase).toBe('http://203.0.113.7:8080');
    expect(state.clusterEpoch).toBe(3);
    expect(logs[0]).toBe('[servers] switching to http://203.0.113.7:8080 (0 ms, epoch 3)');
  });
});
