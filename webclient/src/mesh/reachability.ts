// How a peer can be reached, decided from a snapshot of what the mesh knows about it. Kept free of
// side effects so every rule can be checked on its own; the mesh acts on `ensureKeyExchange`.
import type { Reachability } from './types';

/** A link (or, without one, the first sighting) this old without an open channel is given up on. */
export const DIRECT_GIVE_UP_MS = 8000;
/** A peer must be known this long before the gateway relay is tried for it. */
export const SERVER_RELAY_AFTER_MS = 2500;

export interface ReachInput {
  now: number;
  /** The own "ct" channel to the peer is open. */
  channelOpen: boolean;
  path: 'direct' | 'turn';
  /** When the current link was created; null without a link. */
  linkStartedAt: number | null;
  /** The current link failed or was closed. */
  linkDead: boolean;
  firstSeen: number;
  hasLearnedRoute: boolean;
  /** A neighbour with an open channel can forward to the peer. */
  neighbourRoute: boolean;
  /** The encrypted gateway relay can be used at all (own device id and signing key). */
  relayAvailable: boolean;
  relayHasKey: boolean;
  /** The gateway is online and READY was handled. */
  gatewayUsable: boolean;
}

export interface ReachDecision {
  kind: Reachability;
  ensureKeyExchange: boolean;
}

export function decideReachability(s: ReachInput): ReachDecision {
  if (s.channelOpen) return { kind: s.path === 'turn' ? 'turn' : 'direct', ensureKeyExchange: false };
  const since = s.linkStartedAt ?? s.firstSeen;
  const notDirect = s.hasLearnedRoute || s.now - since >= DIRECT_GIVE_UP_MS || s.linkDead;
  if (notDirect && s.neighbourRoute) return { kind: 'relay', ensureKeyExchange: false };
  if (!s.neighbourRoute && s.relayAvailable) {
    const ensure = s.relayHasKey || (notDirect && s.now - s.firstSeen >= SERVER_RELAY_AFTER_MS);
    if (s.relayHasKey && s.gatewayUsable) return { kind: 'server', ensureKeyExchange: ensure };
    return { kind: notDirect ? 'none' : 'connecting', ensureKeyExchange: ensure };
  }
  return { kind: notDirect ? 'none' : 'connecting', ensureKeyExchange: false };
}

/** Kinds in which the owner is told the peer is up. */
export const isUp = (kind: Reachability | undefined): boolean =>
  kind === 'direct' || kind === 'turn' || kind === 'relay' || kind === 'server';
