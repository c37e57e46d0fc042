// ICE configuration, built anew whenever a connection is created or reconfigured.

import { isRelayUrl, type IceServerEntry } from './relayList';

export const DEFAULT_STUN = ['stun:stun.l.google.com:19302', 'stun:stun1.l.google.com:19302'];

export interface IceInputs {
  stunServers?: string[];
  relay: IceServerEntry[];
  apiHost: string;
  turnUrls: string;
  turnUsername: string;
  turnCredential: string;
  defaultRelay?: IceServerEntry | null;
  relayOnly: boolean;
}

export function splitUrls(text: string): string[] {
  return text
    .split(/[\s,]+/)
    .map((s) => s.trim())
    .filter(Boolean);
}

export function isLoopbackHost(host: string): boolean {
  const h = host.replace(/^\[|\]$/g, '').toLowerCase();
  return h === 'localhost' || h === '::1' || /^127\./.test(h);
}

/** "turn:host:port?transport=udp" -> "host:port"; user info and query are dropped. */
export function turnHostPort(url: string): string | null {
  const m = /^turn:(?:[^@]*@)?(\[[^\]]+\]|[^:?/]+)(?::(\d+))?/i.exec(url);
  if (!m) return null;
  return m[2] ? `${m[1]}:${m[2]}` : m[1]!;
}

export function buildIceConfig(input: IceInputs): RTCConfiguration {
  const stun =
    input.stunServers && input.stunServers.length >= 1 ? input.stunServers.slice(0, 2) : DEFAULT_STUN;
  const own: IceServerEntry[] = [];
  const userUrls = splitUrls(input.turnUrls);
  if (userUrls.length > 0) {
    own.push({ urls: userUrls, username: input.turnUsername, credential: input.turnCredential });
  } else if (input.defaultRelay) {
    own.push(input.defaultRelay);
  }
  const relayEntries = [...input.relay, ...own];
  const allUrls = relayEntries.flatMap((e) => e.urls);
  const hosts: string[] = [];
  for (const u of allUrls) {
    const hp = turnHostPort(u);
    if (hp && !hosts.includes(hp)) hosts.push(hp);
  }
  const stunExtra = hosts.map((h) => `stun:${h}`);
  if (hosts.length === 0 && input.apiHost && !isLoopbackHost(input.apiHost)) {
    stunExtra.push(`stun:${input.apiHost}:3478`);
  }
  const iceServers: RTCIceServer[] = [...stun, ...stunExtra].map((u) => ({ urls: u }));
  for (const e of relayEntries) {
    const s: RTCIceServer = { urls: e.urls };
    if (e.username !== undefined) s.username = e.username;
    if (e.credential !== undefined) s.credential = e.credential;
    iceServers.push(s);
  }
  const hasRelay = allUrls.some(isRelayUrl);
  return { iceServers, iceTransportPolicy: input.relayOnly && hasRelay ? 'relay' : 'all' };
}
