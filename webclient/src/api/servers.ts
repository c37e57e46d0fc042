// API server lists: normalising what the user typed, probing candidates and choosing one.
import type { DeploymentConfig } from '../core/config';

export function normaliseServer(raw: string): string {
  let s = raw.trim();
  if (!s) return '';
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(s)) s = `http://${s}`;
  return s.replace(/\/+$/, '');
}

function parse(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

export function hostOf(url: string): string {
  return parse(normaliseServer(url))?.hostname.toLowerCase() ?? '';
}

export function isLoopback(url: string): boolean {
  const host = hostOf(url).replace(/^\[|\]$/g, '');
  return host === 'localhost' || host === '::1' || /^127(\.\d{1,3}){3}$/.test(host);
}

function sameOrSub(host: string, domain: string): boolean {
  const d = domain.toLowerCase().replace(/^\.+/, '');
  return d !== '' && (host === d || host.endsWith(`.${d}`));
}

/** A retired entry names a host ("old.example") or a host with port ("old.example:8443"). */
export function isRetired(url: string, cfg: Pick<DeploymentConfig, 'retiredHosts'>): boolean {
  const u = parse(normaliseServer(url));
  if (!u) return false;
  const host = u.hostname.toLowerCase();
  return cfg.retiredHosts.some((entry) => {
    const e = entry
      .trim()
      .toLowerCase()
      .replace(/^[a-z]+:\/\//, '')
      .replace(/\/.*$/, '');
    if (!e) return false;
    return e.includes(':') && !e.startsWith('[') ? `${host}:${u.port}` === e : host === e;
  });
}

export function namesAgentSite(url: string, cfg: Pick<DeploymentConfig, 'agentDomains'>): boolean {
  const host = hostOf(url);
  return host !== '' && cfg.agentDomains.some((d) => sameOrSub(host, d));
}

export function builtInServers(cfg: Pick<DeploymentConfig, 'apiBase' | 'fallbackServer'>): string[] {
  const out: string[] = [];
  for (const s of [cfg.apiBase, cfg.fallbackServer]) {
    const n = normaliseServer(s);
    if (n && !out.includes(n)) out.push(n);
  }
  return out;
}

/** The user's server list, cleaned: split, normalised, de-duplicated, unusable entries dropped. */
export function normaliseServerList(input: unknown, cfg: DeploymentConfig): string[] {
  const parts: string[] = [];
  const take = (v: unknown) => {
    if (typeof v === 'string') parts.push(...v.split(/[\s,;]+/));
  };
  if (Array.isArray(input)) input.forEach(take);
  else take(input);
  const apiHost = normaliseServer(cfg.apiBase);
  const fallback = normaliseServer(cfg.fallbackServer);
  const known = new Set([hostOf(apiHost), ...cfg.clusterHosts.map((h) => hostOf(h))].filter(Boolean));
  let out: string[] = [];
  for (const p of parts) {
    const n = normaliseServer(p);
    if (!n || !parse(n) || out.includes(n)) continue;
    if (isLoopback(n) || isRetired(n, cfg) || namesAgentSite(n, cfg)) continue;
    out.push(n);
  }
  if (out.some((s) => known.has(hostOf(s)))) {
    out = [apiHost, ...out.filter((s) => s !== apiHost)];
  }
  if (fallback && out.includes(fallback)) out = [...out.filter((s) => s !== fallback), fallback];
  return out;
}

/** The servers to probe: the user's list, else the built-in list, else the current base alone. */
export function candidateServers(userServers: unknown, apiBase: string, cfg: DeploymentConfig): string[] {
  const user = normaliseServerList(userServers, cfg);
  if (user.length) return user;
  const builtIn = builtInServers(cfg);
  if (builtIn.length) return builtIn;
  return [normaliseServer(apiBase)].filter(Boolean);
}

export function gatewayUrl(apiBase: string): string {
  const base = normaliseServer(apiBase);
  return `${base.replace(/^https:/i, 'wss:').replace(/^http:/i, 'ws:')}/gateway`;
}

export interface ProbeResult {
  url: string;
  ready: boolean;
  epoch: number;
  role?: string;
  latency: number;
}

export type Choice =
  | { kind: 'switch'; url: string; latency: number; epoch: number; clusterEpoch: number }
  | { kind: 'keep'; url: string; clusterEpoch: number }
  | { kind: 'none'; reason: 'no-ready' | 'stale' };

/** Picks among probe results; candidate order breaks near-ties in latency. */
export function chooseServer(
  results: ProbeResult[],
  current: string,
  clusterEpoch: number,
  sticky: boolean,
): Choice {
  const ready = results.filter((r) => r.ready);
  if (!ready.length) return { kind: 'none', reason: 'no-ready' };
  const top = Math.max(clusterEpoch, ...ready.map((r) => r.epoch));
  const fresh = ready.filter((r) => r.epoch >= top);
  if (!fresh.length) return { kind: 'none', reason: 'stale' };
  const cur = normaliseServer(current);
  if (sticky && fresh.some((r) => r.url === cur)) return { kind: 'keep', url: cur, clusterEpoch: top };
  const best = Math.min(...fresh.map((r) => r.latency));
  const chosen = fresh.find((r) => r.latency <= best + 150) ?? fresh[0]!;
  if (chosen.url === cur) return { kind: 'keep', url: cur, clusterEpoch: top };
  return { kind: 'switch', url: chosen.url, latency: chosen.latency, epoch: chosen.epoch, clusterEpoch: top };
}

export interface ProbeDeps {
  fetch: typeof fetch;
  now: () => number;
  timeoutMs?: number;
}

export async function probeServer(url: string, deps: ProbeDeps): Promise<ProbeResult> {
  const started = deps.now();
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), deps.timeoutMs ?? 1200);
  try {
    const res = await deps.fetch(`${url}/readyz`, { cache: 'no-store', signal: ctrl.signal });
    const latency = Math.max(0, Math.round(deps.now() - started));
    if (!res.ok) return { url, ready: false, epoch: 0, latency };
    const body: unknown = await res.json().catch(() => null);
    const b = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
    const epoch = typeof b.epoch === 'number' && Number.isFinite(b.epoch) ? b.epoch : 0;
    return {
      url,
      ready: b.status === 'ready',
      epoch,
      role: typeof b.role === 'string' ? b.role : undefined,
      latency,
    };
  } catch {
    return { url, ready: false, epoch: 0, latency: Infinity };
  } finally {
    clearTimeout(timer);
  }
}

export interface ServerSettingsAccess {
  get(): { apiBase: string; servers: unknown; clusterEpoch: number };
  set(patch: { apiBase?: string; clusterEpoch?: number }): void;
}

/** Probes the candidates (when there is a choice) and applies the outcome to the settings. */
export async function probeAndChoose(
  settings: ServerSettingsAccess,
  cfg: DeploymentConfig,
  deps: ProbeDeps & { log?: (text: string) => void },
  sticky = false,
): Promise<Choice | null> {
  const s = settings.get();
  const candidates = candidateServers(s.servers, s.apiBase, cfg);
  if (candidates.length < 2) return null;
  const results = await Promise.all(candidates.map((c) => probeServer(c, deps)));
  const choice = chooseServer(results, s.apiBase, s.clusterEpoch, sticky);
  const log = deps.log ?? (() => undefined);
  if (choice.kind === 'none') {
    log(
      choice.reason === 'stale'
        ? '[servers] only stale (lower epoch) servers answer'
        : '[servers] no server ready',
    );
    return choice;
  }
  if (choice.clusterEpoch > s.clusterEpoch) settings.set({ clusterEpoch: choice.clusterEpoch });
  if (choice.kind === 'switch') {
    settings.set({ apiBase: choice.url });
    log(`[servers] switching to ${choice.url} (${choice.latency} ms, epoch ${choice.epoch})`);
  }
  return choice;
}
