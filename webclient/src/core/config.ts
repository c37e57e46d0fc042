// Deployment settings. Build-time defaults come from Vite's environment (VITE_TIDE_*); a deployment
// may also override them at run time with a `window.__TIDE_CONFIG__` object set by a script placed
// before the application script (the local test rig does this to point the client at its service).

export interface DeploymentConfig {
  /** Default API host: base of the REST API and the gateway. */
  apiBase: string;
  /** Fallback server, reached over plain HTTP on port 8080; always tried last. */
  fallbackServer: string;
  /** Addresses of servers that no longer serve the client (host names or host:port). */
  retiredHosts: string[];
  /** Host of the relay (TURN) server that replaces retired relay addresses. */
  relayHost: string;
  stunServers: string[];
  /** The sign-in web site (browser sign-in in a plain browser). */
  signInSite: string;
  /** Domains of the agent web site; never an API server. */
  agentDomains: string[];
  /** The service's own web site domains, always allowed as links by auto-moderation. */
  siteDomains: string[];
  /** Addresses known to belong to the cluster; a list naming one of them puts the API host first. */
  clusterHosts: string[];
  clientVersion: string;
  /** Word identifying this kind of device to the two-factor service. */
  deviceKind: string;
}

function env(name: string): string | undefined {
  const value = (import.meta.env as Record<string, unknown>)[name];
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

function list(text: string | undefined): string[] {
  if (!text) return [];
  return text
    .split(/[\s,;]+/)
    .map((s) => s.trim())
    .filter(Boolean);
}

export const CLIENT_VERSION = '1.0.19';

export function buildConfig(overrides: Partial<DeploymentConfig> = {}): DeploymentConfig {
  const base: DeploymentConfig = {
    apiBase: env('VITE_TIDE_API_BASE') ?? 'http://127.0.0.1:8080',
    fallbackServer: env('VITE_TIDE_FALLBACK_SERVER') ?? '',
    retiredHosts: list(env('VITE_TIDE_RETIRED_HOSTS')),
    relayHost: env('VITE_TIDE_RELAY_HOST') ?? '127.0.0.1',
    stunServers: list(env('VITE_TIDE_STUN_SERVERS')),
    signInSite: env('VITE_TIDE_SIGNIN_SITE') ?? '',
    agentDomains: list(env('VITE_TIDE_AGENT_DOMAINS')),
    siteDomains: list(env('VITE_TIDE_SITE_DOMAINS')),
    clusterHosts: list(env('VITE_TIDE_CLUSTER_HOSTS')),
    clientVersion: CLIENT_VERSION,
    deviceKind: 'tide-desktop',
  };
  return { ...base, ...overrides };
}

function runtimeOverrides(): Partial<DeploymentConfig> {
  const raw = (globalThis as { __TIDE_CONFIG__?: unknown }).__TIDE_CONFIG__;
  if (!raw || typeof raw !== 'object') return {};
  const out: Partial<DeploymentConfig> = {};
  const r = raw as Record<string, unknown>;
  const str = (k: keyof DeploymentConfig) => {
    const v = r[k];
    if (typeof v === 'string') (out as Record<string, unknown>)[k] = v;
  };
  const arr = (k: keyof DeploymentConfig) => {
    const v = r[k];
    if (Array.isArray(v)) (out as Record<string, unknown>)[k] = v.filter((x) => typeof x === 'string');
  };
  str('apiBase');
  str('fallbackServer');
  str('relayHost');
  str('signInSite');
  arr('retiredHosts');
  arr('stunServers');
  arr('agentDomains');
  arr('siteDomains');
  arr('clusterHosts');
  // "origin": the API is served by the same site as the page (a reverse proxy in front of both).
  if (out.apiBase === 'origin' && typeof location !== 'undefined') out.apiBase = location.origin;
  return out;
}

export const config: DeploymentConfig = buildConfig(runtimeOverrides());
