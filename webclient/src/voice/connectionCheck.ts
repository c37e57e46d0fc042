// The connection check of the settings screen: six probes run together and report as they finish.

import type { IceServerEntry } from './relayList';

export type ProbeId = 'api' | 'gateway' | 'stun' | 'turn-udp' | 'turn-tcp' | 'turn-tls';

export interface ProbeResult {
  id: ProbeId;
  label: string;
  detail: string;
  ok: boolean;
}

export const PROBE_LABELS: Record<ProbeId, string> = {
  api: 'Сервер (API)',
  gateway: 'Сервер (WebSocket, сигналинг и резервная доставка)',
  stun: 'STUN (определение внешнего адреса)',
  'turn-udp': 'TURN UDP 3478',
  'turn-tcp': 'TURN TCP 3478',
  'turn-tls': 'TURN TLS 443 (строгие сети / мобильные)',
};

export interface CheckDeps {
  /** GET <API>/readyz: status and elapsed ms; throws when unreachable */
  readyz(): Promise<{ status: number; ms: number }>;
  gatewayStatus(): string;
  stunServers: string[];
  /** a forced refresh of the relay list */
  relayList(): Promise<IceServerEntry[]>;
  /** ms until a candidate of the wanted type was gathered, or null on time-out */
  gather(cfg: RTCConfiguration, want: 'srflx' | 'relay', timeoutMs: number): Promise<number | null>;
}

type TurnKind = 'turn-udp' | 'turn-tcp' | 'turn-tls';

export function relayUrlOfKind(
  list: IceServerEntry[],
  kind: TurnKind,
): { url: string; entry: IceServerEntry } | null {
  for (const entry of list) {
    for (const url of entry.urls) {
      const lower = url.toLowerCase();
      const tcp = /[?&]transport=tcp/.test(lower);
      if (kind === 'turn-tls' && lower.startsWith('turns:')) return { url, entry };
      if (kind === 'turn-tcp' && lower.startsWith('turn:') && tcp) return { url, entry };
      if (kind === 'turn-udp' && lower.startsWith('turn:') && !tcp) return { url, entry };
    }
  }
  return null;
}

export function checkSummary(results: ProbeResult[]): string {
  const ok = (id: ProbeId) => results.find((r) => r.id === id)?.ok === true;
  if (!ok('api') || !ok('gateway'))
    return 'Нет связи с сервером: сообщения будут ждать в очереди и уйдут при подключении.';
  if (ok('turn-udp') || ok('turn-tcp') || ok('turn-tls'))
    return 'Голос и сообщения будут работать (при необходимости через TURN).';
  return 'TURN недоступен: голос возможен только напрямую, сообщения пойдут через сервер (зашифрованы).';
}

export async function runConnectionCheck(
  deps: CheckDeps,
  onResult: (r: ProbeResult) => void = () => {},
): Promise<{ results: ProbeResult[]; summary: string }> {
  const results: ProbeResult[] = [];
  const done = (id: ProbeId, ok: boolean, detail: string) => {
    const r = { id, label: PROBE_LABELS[id], detail, ok };
    results.push(r);
    onResult(r);
  };
  const api = (async () => {
    try {
      const { status, ms } = await deps.readyz();
      if (status >= 200 && status < 300) done('api', true, `доступен, ${Math.round(ms)} мс`);
      else done('api', false, `ответ ${status}`);
    } catch {
      done('api', false, 'недоступен');
    }
  })();
  const gateway = (async () => {
    const st = deps.gatewayStatus();
    if (st === 'online') done('gateway', true, 'подключён');
    else done('gateway', false, `состояние: ${st}`);
  })();
  const stun = (async () => {
    let ms: number | null;
    try {
      ms = await deps.gather({ iceServers: deps.stunServers.map((urls) => ({ urls })) }, 'srflx', 6000);
    } catch {
      ms = null;
    }
    if (ms !== null) done('stun', true, `внешний адрес получен, ${Math.round(ms)} мс`);
    else done('stun', false, 'нет ответа (UDP закрыт?) — поможет TURN');
  })();
  const relays = deps.relayList().catch(() => [] as IceServerEntry[]);
  const turn = (['turn-udp', 'turn-tcp', 'turn-tls'] as const).map(async (kind) => {
    const list = await relays;
    if (list.length === 0) {
      done(kind, false, 'сервер не выдал TURN');
      return;
    }
    const pick = relayUrlOfKind(list, kind);
    if (!pick) {
      done(kind, false, 'не настроен на сервере');
      return;
    }
    const server: RTCIceServer = { urls: pick.url };
    if (pick.entry.username !== undefined) server.username = pick.entry.username;
    if (pick.entry.credential !== undefined) server.credential = pick.entry.credential;
    let ms: number | null;
    try {
      ms = await deps.gather({ iceServers: [server], iceTransportPolicy: 'relay' }, 'relay', 10_000);
    } catch {
      ms = null;
    }
    if (ms !== null) done(kind, true, `работает, ${Math.round(ms)} мс`);
    else done(kind, false, 'заблокирован в этой сети');
  });
  await Promise.all([api, gateway, stun, ...turn]);
  return { results, summary: checkSummary(results) };
}

/** Gathers candidates with a throw-away connection until one of the wanted type appears. */
export function gatherCandidate(
  cfg: RTCConfiguration,
  want: 'srflx' | 'relay',
  timeoutMs: number,
): Promise<number | null> {
  return new Promise((resolve) => {
    const started = performance.now();
    let pc: RTCPeerConnection;
    try {
      pc = new RTCPeerConnection(cfg);
    } catch {
      resolve(null);
      return;
    }
    let finished = false;
    const finish = (v: number | null) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      pc.close();
      resolve(v);
    };
    const timer = setTimeout(() => finish(null), timeoutMs);
    pc.onicecandidate = (ev) => {
      if (!ev.candidate) return;
      const type = ev.candidate.type ?? / typ (\w+)/.exec(ev.candidate.candidate)?.[1];
      if (type === want) finish(performance.now() - started);
    };
    pc.createDataChannel('probe');
    pc.createOffer()
      .then((o) => pc.setLocalDescription(o))
      .catch(() => finish(null));
  });
}

/** The probes wired to the real API, gateway status and relay list. */
export function browserCheckDeps(opts: {
  apiBase: string;
  gatewayStatus: () => string;
  stunServers: string[];
  forcedRelayList: () => Promise<IceServerEntry[]>;
}): CheckDeps {
  return {
    readyz: async () => {
      const t0 = performance.now();
      const res = await fetch(`${opts.apiBase.replace(/\/+$/, '')}/readyz`, { cache: 'no-store' });
      return { status: res.status, ms: performance.now() - t0 };
    },
    gatewayStatus: opts.gatewayStatus,
    stunServers: opts.stunServers,
    relayList: opts.forcedRelayList,
    gather: gatherCandidate,
  };
}
