import { describe, expect, it } from 'vitest';
import { relayUrlOfKind, runConnectionCheck, type CheckDeps, type ProbeResult } from './connectionCheck';

const relays = [
  { urls: ['turn:r:3478?transport=udp', 'turn:r:3478?transport=tcp'], username: 'u', credential: 'c' },
  { urls: ['turns:r:443?transport=tcp'], username: 'u2', credential: 'c2' },
];

function deps(over: Partial<CheckDeps> = {}): CheckDeps {
  return {
    readyz: async () => ({ status: 200, ms: 12.4 }),
    gatewayStatus: () => 'online',
    stunServers: ['stun:s:19302'],
    relayList: async () => relays,
    gather: async (cfg, want) =>
      want === 'srflx' ? 30 : cfg.iceServers![0]!.urls === 'turns:r:443?transport=tcp' ? null : 55,
    ...over,
  };
}

const byId = (rs: ProbeResult[]) => Object.fromEntries(rs.map((r) => [r.id, r.detail]));

describe('connection check', () => {
  it('reports every probe and the summary', async () => {
    const seen: string[] = [];
    const { results, summary } = await runConnectionCheck(deps(), (r) => seen.push(r.id));
    expect(seen.sort()).toEqual(['api', 'gateway', 'stun', 'turn-tcp', 'turn-tls', 'turn-udp']);
    expect(byId(results)).toEqual({
      api: 'доступен, 12 мс',
      gateway: 'подключён',
      stun: 'внешний адрес получен, 30 мс',
      'turn-udp': 'работает, 55 мс',
      'turn-tcp': 'работает, 55 мс',
      'turn-tls': 'заблокирован в этой сети',
    });
    expect(results.find((r) => r.id === 'api')!.label).toBe('Сервер (API)');
    expect(summary).toBe('Голос и сообщения будут работать (при необходимости через TURN).');
  });

  it('without API or gateway: no connection to the server', async () => {
    const { results, summary } = await runConnectionCheck(
      deps({
        readyz: async () => {
          throw new Error('down');
        },
        gatewayStatus: () => 'offline',
      }),
    );
    expect(byId(results).api).toBe('недоступен');
    expect(byId(results).gateway).toBe('состояние: offline');
    expect(summary).toBe('Нет связи с сервером: сообщения будут ждать в очереди и уйдут при подключении.');
  });

  it('empty relay list, missing kinds and failed STUN', async () => {
    const r1 = await runConnectionCheck(
      deps({
        relayList: async () => [],
        gather: async () => null,
        readyz: async () => ({ status: 503, ms: 1 }),
      }),
    );
    expect(byId(r1.results)).toMatchObject({
      api: 'ответ 503',
      stun: 'нет ответа (UDP закрыт?) — поможет TURN',
      'turn-udp': 'сервер не выдал TURN',
      'turn-tls': 'сервер не выдал TURN',
    });
    const r2 = await runConnectionCheck(
      deps({ relayList: async () => [relays[1]!], gather: async () => null }),
    );
    expect(byId(r2.results)).toMatchObject({
      'turn-udp': 'не настроен на сервере',
      'turn-tcp': 'не настроен на сервере',
    });
    expect(r2.summary).toBe(
      'TURN недоступен: голос возможен только напрямую, сообщения пойдут через сервер (зашифрованы).',
    );
  });

  it('picks URLs by kind', () => {
    expect(relayUrlOfKind([{ urls: ['turn:x'] }], 'turn-udp')!.url).toBe('turn:x');
    expect(relayUrlOfKind([{ urls: ['turn:x'] }], 'turn-tcp')).toBeNull();
  });
});
