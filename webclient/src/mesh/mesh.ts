// The message mesh: links to the members of the user's rooms, kept alive by heartbeats and redialled
// with backoff; messages go over the own channel, through a neighbour, or end-to-end encrypted
// through the gateway. Only the side with the smaller user id dials.
import { interpretStats } from '../voice/stats';
import { dialBackoffMs, relayUpgradeDueMs } from './backoff';
import { Link, type SignalKind } from './link';
import { decideReachability, isUp } from './reachability';
import { GatewayRelay } from './relay';
import { Routes } from './routes';
import type { Mesh, MeshMessage, MeshOptions, PeerInfo, Reachability } from './types';

export const TICK_MS = 2000;
export const SLEEP_GAP_MS = 15_000;
export const HEARTBEAT_FRESH_TICK_MS = 5000;
export const SILENCE_LIMIT_MS = 9000;
export const OPEN_LIMIT_MS = 16_000;
export const STATS_EVERY_MS = 5000;
export const DISCONNECT_GRACE_MS = 2500;
export const REDIAL_SPREAD_MS = 3000;
/** Largest "relayed" text forwarded for others. */
export const MAX_FORWARD_CHARS = 200_000;
/** Messages for a neighbour to forward must be shorter than this, leaving room for the wrapping. */
export const MAX_ROUTED_CHARS = 199_800;
export const DRAIN_THRESHOLD = 1_000_000;
export const DRAIN_WAIT_MS = 3000;
export const HEARTBEAT = '{"t":"hb"}';
export const HEARTBEAT_ANSWER = '{"t":"hbr"}';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);
const isId = (v: unknown): v is string => typeof v === 'string' && v.length > 0;

export function createMesh(options: MeshOptions): Mesh {
  const me = options.me;
  const now = options.now ?? (() => Date.now());
  const timers = options.timers ?? {
    setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const createPc = options.createPeerConnection ?? ((config) => new RTCPeerConnection(config));
  const random = options.random ?? Math.random;
  const log = options.log ?? ((text: string) => console.warn(text));

  const rooms = new Map<string, Set<string>>();
  const links = new Map<string, Link>();
  const routes = new Routes();
  const firstSeen = new Map<string, number>();
  const lastAttempt = new Map<string, number>();
  const failures = new Map<string, number>();
  const rtt = new Map<string, number>();
  const upgradeTries = new Map<string, number>();
  const reach = new Map<string, Reachability>();
  const reported = new Map<string, Reachability>();
  let lastTick = now();
  let lastStats = now();
  let tickTimer: unknown = null;
  let disposed = false;
  const pending = new Set<unknown>();

  /** A one-off timer the mesh owns; dispose() clears whatever has not run. */
  function later(ms: number, fn: () => void): void {
    const handle = timers.setTimeout(() => {
      pending.delete(handle);
      if (!disposed) fn();
    }, ms);
    pending.add(handle);
  }

  const relay = new GatewayRelay({
    me,
    now,
    device: options.device,
    signer: options.signer,
    keyFor: options.keyFor,
    sendFrame(peer, frame) {
      const room = firstSharedRoom(peer);
      if (!room) throw new Error('no shared room');
      options.send('RTC_RELAY', { channel_id: room, to: peer, data: frame });
    },
    deliver: (peer, message) => {
      if (!disposed) options.onMessage(peer, message, 'server');
    },
    onChange: () => {
      if (!disposed) evaluate(true);
    },
    log,
  });

  const gateway = (t: string, d: unknown): boolean => {
    try {
      options.send(t, d);
      return true;
    } catch {
      return false;
    }
  };

  const safeSend = (ch: RTCDataChannel | null, text: string): boolean => {
    if (!ch || ch.readyState !== 'open') return false;
    try {
      ch.send(text);
      return true;
    } catch {
      return false;
    }
  };

  function knownPeers(): string[] {
    const out = new Set<string>();
    for (const members of rooms.values()) for (const p of members) out.add(p);
    return [...out];
  }

  const sharesAny = (peer: string): boolean => [...rooms.values()].some((m) => m.has(peer));
  const firstSharedRoom = (peer: string): string | null => {
    for (const [room, members] of rooms) if (members.has(peer)) return room;
    return null;
  };
  const isOpen = (peer: string): boolean => !!links.get(peer)?.open;
  const directPeers = (): string[] => [...links].filter(([, l]) => l.open).map(([p]) => p);
  const current = (peer: string, link: Link): boolean => !disposed && links.get(peer) === link && !link.dead;

  function announce(): void {
    const text = JSON.stringify({ t: 'mesh', direct: directPeers() });
    for (const link of links.values()) if (link.open) safeSend(link.channel, text);
  }

  // ---- links ----

  function signal(peer: string, kind: SignalKind, data: unknown): void {
    const room = firstSharedRoom(peer);
    if (room) gateway('RTC_SIGNAL', { channel_id: room, to: peer, kind, data });
  }

  /** Null when the browser refuses another connection (too many open, a bad configuration): the
   *  attempt counts as failed, so the peer is retried with backoff instead of on every event. */
  function newLink(peer: string, relayOnly: boolean): Link | null {
    let pc: RTCPeerConnection;
    try {
      pc = createPc(options.iceConfig(relayOnly));
    } catch (e) {
      log(`mesh: no connection for ${peer}: ${String(e)}`);
      lastAttempt.set(peer, now());
      failures.set(peer, (failures.get(peer) ?? 0) + 1);
      return null;
    }
    const link = new Link(pc, relayOnly, {
      polite: me > peer,
      now,
      signal: (kind, data) => signal(peer, kind, data),
      onOfferRejected: (offer) => {
        // a peer that restarted offers a new session the old connection cannot take: start afresh
        if (!current(peer, link)) return;
        link.close();
        void newLink(peer, relayOnly)?.handle('offer', offer);
      },
      report: (what, e) => log(`mesh: ${what} with ${peer} failed: ${String(e)}`),
    });
    pc.ondatachannel = (ev) => onIncomingChannel(peer, link, ev.channel);
    pc.onconnectionstatechange = () => onConnectionState(peer, link);
    links.set(peer, link);
    return link;
  }

  function dial(peer: string): void {
    links.get(peer)?.close();
    lastAttempt.set(peer, now());
    const link = newLink(peer, (failures.get(peer) ?? 0) >= 2);
    if (!link) return;
    try {
      adoptChannel(peer, link, link.pc.createDataChannel('ct', { ordered: true }));
    } catch (e) {
      log(`mesh: dialling ${peer} failed: ${String(e)}`);
      link.close();
    }
  }

  function adoptChannel(peer: string, link: Link, ch: RTCDataChannel): void {
    const old = link.channel;
    if (old && old !== ch) {
      old.onopen = old.onclose = old.onmessage = null;
    }
    link.channel = ch;
    const opened = () => {
      if (!current(peer, link) || link.channel !== ch) return;
      link.openedAt = link.rxAt = now();
      safeSend(ch, HEARTBEAT);
      announce();
      evaluate();
    };
    ch.onopen = opened;
    ch.onclose = () => {
      if (current(peer, link) && link.channel === ch) closeLink(peer);
    };
    ch.onmessage = (ev: MessageEvent) => onChannelMessage(peer, link, ev.data);
    if (ch.readyState === 'open') opened();
  }

  function onIncomingChannel(peer: string, link: Link, ch: RTCDataChannel): void {
    if (!current(peer, link)) {
      ch.close();
    } else if (ch.label === 'ct') {
      adoptChannel(peer, link, ch);
    } else if (ch.label.startsWith('f:')) {
      options.onFileChannel(peer, ch);
    } else {
      ch.close();
    }
  }

  function onConnectionState(peer: string, link: Link): void {
    if (!current(peer, link)) return;
    switch (link.pc.connectionState) {
      case 'connected':
        failures.set(peer, 0);
        void readStats(peer, link);
        break;
      case 'disconnected':
        later(DISCONNECT_GRACE_MS, () => {
          if (current(peer, link) && link.pc.connectionState === 'disconnected' && !link.polite)
            link.restartIce();
        });
        break;
      case 'failed':
        failures.set(peer, (failures.get(peer) ?? 0) + 1);
        closeLink(peer);
        break;
      case 'closed':
        closeLink(peer);
        break;
      default:
        break;
    }
  }

  /** Ends the peer's link but keeps its record, so dialling and reachability see it failed. */
  function closeLink(peer: string): void {
    const link = links.get(peer);
    if (!link || link.dead) return;
    link.close();
    announce();
    evaluate();
  }

  function dropPeer(peer: string): void {
    const link = links.get(peer);
    const wasOpen = !!link?.open;
    link?.close();
    links.delete(peer);
    routes.forget(peer);
    for (const m of [firstSeen, lastAttempt, failures, rtt, upgradeTries, reach]) m.delete(peer);
    relay.drop(peer);
    if (wasOpen) announce();
  }

  const backoffOver = (peer: string): boolean => {
    const at = lastAttempt.get(peer);
    return at === undefined || now() - at > dialBackoffMs(failures.get(peer) ?? 0);
  };

  function ensureLink(peer: string): void {
    if (!(me < peer)) return;
    const link = links.get(peer);
    if ((!link || link.dead) && backoffOver(peer)) dial(peer);
  }

  function addPeer(room: string, peer: string, dialNow: boolean): void {
    if (peer === me) return;
    rooms.get(room)?.add(peer);
    if (!firstSeen.has(peer)) firstSeen.set(peer, now());
    if (dialNow) ensureLink(peer);
  }

  function onSignal(peer: string, kind: unknown, data: unknown): void {
    if (kind !== 'offer' && kind !== 'answer' && kind !== 'ice') return;
    let link = links.get(peer);
    if (!link || link.dead) {
      if (kind !== 'offer') return;
      link = newLink(peer, (failures.get(peer) ?? 0) >= 2) ?? undefined;
    }
    void link?.handle(kind, data);
  }

  // ---- what the channel carries ----

  function onChannelMessage(peer: string, link: Link, data: unknown): void {
    if (!current(peer, link) || typeof data !== 'string') return;
    link.rxAt = now();
    let msg: unknown;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!isObj(msg) || typeof msg.t !== 'string') return;
    switch (msg.t) {
      case 'hb':
        link.hb = true;
        safeSend(link.channel, HEARTBEAT_ANSWER);
        return;
      case 'hbr':
        link.hb = true;
        return;
      case 'mesh':
        routes.setDirect(peer, msg.direct);
        evaluate();
        return;
      case 'relay':
        forward(peer, msg);
        return;
      case 'relayed':
        onRelayed(peer, msg);
        return;
      default:
        options.onMessage(peer, msg as MeshMessage, null);
    }
  }

  function forward(from: string, msg: Obj): void {
    const { to, data } = msg;
    if (!isId(to) || !isObj(data) || !isOpen(to) || !sharesAny(from) || !sharesAny(to)) return;
    const text = JSON.stringify({ t: 'relayed', from, data });
    if (text.length <= MAX_FORWARD_CHARS) safeSend(links.get(to)!.channel, text);
  }

  function onRelayed(neighbour: string, msg: Obj): void {
    const { from, data } = msg;
    if (!isId(from) || from === me || !sharesAny(from) || !isObj(data) || typeof data.t !== 'string') return;
    if (!isOpen(from) && routes.learned(from) !== neighbour) {
      routes.learn(from, neighbour);
      evaluate();
    }
    options.onMessage(from, data as MeshMessage, neighbour);
  }

  // ---- reachability ----

  function evaluate(changed = false): void {
    if (disposed) return;
    const t = now();
    const relayAvailable = !!options.device() && !!options.signer();
    const gatewayUsable = options.serverOk();
    const known = knownPeers();
    for (const peer of known) {
      const link = links.get(peer);
      const decision = decideReachability({
        now: t,
        channelOpen: !!link?.open,
        path: link?.path ?? 'direct',
        linkStartedAt: link ? link.startedAt : null,
        linkDead: !!link?.dead,
        firstSeen: firstSeen.get(peer) ?? t,
        hasLearnedRoute: routes.learned(peer) !== null,
        neighbourRoute: routes.choose(peer, isOpen) !== null,
        relayAvailable,
        relayHasKey: relay.hasKey(peer),
        gatewayUsable,
      });
      if (decision.ensureKeyExchange) void relay.ensure(peer);
      if (reach.get(peer) !== decision.kind) changed = true;
      reach.set(peer, decision.kind);
    }
    const ups: [string, Reachability][] = [];
    const downs: string[] = [];
    for (const peer of known) {
      const kind = reach.get(peer)!;
      const prev = reported.get(peer);
      if (isUp(kind)) {
        if (prev !== kind) {
          reported.set(peer, kind);
          ups.push([peer, kind]);
        }
      } else if (prev !== undefined) {
        reported.delete(peer);
        downs.push(peer);
      }
    }
    const knownSet = new Set(known);
    for (const peer of [...reported.keys()])
      if (!knownSet.has(peer)) {
        reported.delete(peer);
        downs.push(peer);
      }
    for (const [peer, kind] of ups) options.onPeerUp(peer, kind);
    for (const peer of downs) options.onPeerDown(peer);
    if (changed || ups.length > 0 || downs.length > 0) options.onChange();
  }

  // ---- tick ----

  async function readStats(peer: string, link: Link): Promise<void> {
    let sample;
    try {
      const report = await link.pc.getStats();
      sample = interpretStats(report.values() as Parameters<typeof interpretStats>[0], null, 20);
    } catch {
      return;
    }
    if (!current(peer, link)) return;
    if (sample.rttMs !== null) rtt.set(peer, sample.rttMs);
    const pathChanged = sample.path !== null && sample.path !== link.path;
    if (sample.path) link.path = sample.path;
    if (!link.polite && link.relayOnly && link.path === 'turn') {
      const tries = upgradeTries.get(peer) ?? 0;
      const due = relayUpgradeDueMs(tries);
      if (due !== null && now() - link.startedAt >= due) {
        upgradeTries.set(peer, tries + 1);
        link.relayOnly = false;
        try {
          link.pc.setConfiguration(options.iceConfig(false));
        } catch (e) {
          log(`mesh: reconfiguring ${peer} failed: ${String(e)}`);
        }
        link.restartIce();
      }
    }
    if (pathChanged) evaluate();
  }

  function tick(): void {
    if (disposed) return;
    const t = now();
    const gap = t - lastTick;
    if (gap > SLEEP_GAP_MS) networkChanged();
    const freshTick = gap < HEARTBEAT_FRESH_TICK_MS;
    for (const [peer, link] of [...links]) {
      if (!link.open) continue;
      const silent = t - link.rxAt;
      if (freshTick && link.hb && silent > SILENCE_LIMIT_MS) {
        log(`mesh: link to ${peer} silent ${silent} ms -> re-dial`);
        closeLink(peer);
        lastAttempt.delete(peer);
      } else {
        safeSend(link.channel, HEARTBEAT);
      }
    }
    lastTick = t;
    for (const peer of knownPeers()) {
      if (!(me < peer)) continue;
      const link = links.get(peer);
      let due = !link || link.dead;
      if (link && !link.dead && link.openedAt === null && t - link.startedAt > OPEN_LIMIT_MS) {
        if (!link.openTimeoutCounted) {
          link.openTimeoutCounted = true;
          failures.set(peer, (failures.get(peer) ?? 0) + 1);
        }
        due = true;
      }
      if (due && backoffOver(peer)) dial(peer);
    }
    if (t - lastStats >= STATS_EVERY_MS) {
      lastStats = t;
      for (const [peer, link] of links) if (link.open) void readStats(peer, link);
    }
    evaluate();
    tickTimer = timers.setTimeout(tick, TICK_MS);
  }

  function networkChanged(): void {
    if (disposed) return;
    for (const [peer, link] of links) {
      if (link.open && link.pc.connectionState === 'connected') {
        link.restartIce();
      } else if (me < peer) {
        failures.set(peer, 0);
        later(Math.floor(random() * REDIAL_SPREAD_MS), () => {
          if (sharesAny(peer) && !isOpen(peer)) dial(peer);
        });
      }
    }
  }

  tickTimer = timers.setTimeout(tick, TICK_MS);

  // ---- the interface ----

  function route(peer: string): string | null {
    return routes.choose(peer, isOpen);
  }

  function drainChannel(ch: RTCDataChannel, threshold: number): Promise<void> {
    if (ch.bufferedAmount < threshold) return Promise.resolve();
    return new Promise<void>((resolve) => {
      let timer: unknown = null;
      const done = () => {
        ch.removeEventListener('bufferedamountlow', done);
        ch.removeEventListener('close', done);
        timers.clearTimeout(timer);
        resolve();
      };
      ch.bufferedAmountLowThreshold = Math.max(0, Math.ceil(threshold / 4) - 1);
      ch.addEventListener('bufferedamountlow', done);
      ch.addEventListener('close', done);
      timer = timers.setTimeout(done, DRAIN_WAIT_MS);
    });
  }

  return {
    joinRoom(room) {
      if (disposed || !isId(room) || rooms.has(room)) return;
      rooms.set(room, new Set());
      gateway('RTC_JOIN', { channel_id: room });
    },
    leaveRoom(room) {
      const members = rooms.get(room);
      if (!members) return;
      rooms.delete(room);
      gateway('RTC_LEAVE', { channel_id: room });
      for (const peer of members) if (!sharesAny(peer)) dropPeer(peer);
      evaluate();
    },
    resync() {
      if (disposed) return;
      for (const room of rooms.keys()) gateway('RTC_JOIN', { channel_id: room });
      for (const peer of knownPeers()) if (me < peer && !isOpen(peer)) dial(peer);
      evaluate();
    },
    networkChanged,
    handleDispatch(t, d) {
      if (disposed || !isObj(d) || !isId(d.channel_id) || !rooms.has(d.channel_id)) return false;
      const room = d.channel_id;
      switch (t) {
        case 'RTC_PEERS':
          if (Array.isArray(d.peers)) for (const p of d.peers) if (isId(p)) addPeer(room, p, true);
          break;
        case 'RTC_PEER_JOINED':
          if (isId(d.user_id)) addPeer(room, d.user_id, true);
          break;
        case 'RTC_PEER_LEFT':
          if (isId(d.user_id)) {
            rooms.get(room)!.delete(d.user_id);
            if (!sharesAny(d.user_id)) dropPeer(d.user_id);
          }
          break;
        case 'RTC_SIGNAL':
          if (!isId(d.from) || d.from === me) return true;
          addPeer(room, d.from, false);
          onSignal(d.from, d.kind, d.data);
          break;
        case 'RTC_RELAYED':
          if (isId(d.from) && d.from !== me) void relay.receive(d.from, d.data);
          return true;
        default:
          return false;
      }
      evaluate();
      return true;
    },
    sendTo(peer, message) {
      if (disposed) return false;
      let text: string;
      try {
        text = JSON.stringify(message);
      } catch {
        return false;
      }
      const link = links.get(peer);
      if (link?.open) return safeSend(link.channel, text);
      const kind = reach.get(peer);
      if (kind === 'relay') {
        const via = route(peer);
        if (via && text.length < MAX_ROUTED_CHARS)
          return safeSend(links.get(via)!.channel, JSON.stringify({ t: 'relay', to: peer, data: message }));
        return false;
      }
      if (message.t === 'vspeak' || !options.serverOk()) return false;
      if (kind === 'server' || relay.hasKey(peer)) return relay.send(peer, message);
      return false;
    },
    async drain(peer, threshold = DRAIN_THRESHOLD) {
      const link = links.get(peer);
      if (link?.open) return drainChannel(link.channel!, threshold);
      const via = reach.get(peer) === 'relay' ? route(peer) : null;
      if (via) return drainChannel(links.get(via)!.channel!, threshold);
      await relay.idle(peer);
    },
    openFileChannel(peer, label) {
      const link = links.get(peer);
      if (!link?.open) return null;
      try {
        return link.pc.createDataChannel(label.startsWith('f:') ? label : `f:${label}`, { ordered: true });
      } catch {
        return null;
      }
    },
    isReachable: (peer) => isUp(reach.get(peer)),
    peerInfo(peer) {
      if (!sharesAny(peer)) return null;
      const open = isOpen(peer);
      const info: PeerInfo = {
        id: peer,
        kind: reach.get(peer) ?? 'none',
        rtt: open ? (rtt.get(peer) ?? null) : null,
        rooms: [...rooms].filter(([, m]) => m.has(peer)).map(([r]) => r),
        route: open ? null : route(peer),
      };
      return info;
    },
    sharesRoom: (peer, room) => !!rooms.get(room)?.has(peer),
    peerRooms: (peer) => [...rooms].filter(([, m]) => m.has(peer)).map(([r]) => r),
    knownPeers,
    directPeers,
    dispose() {
      if (disposed) return;
      for (const room of rooms.keys()) gateway('RTC_LEAVE', { channel_id: room });
      disposed = true;
      timers.clearTimeout(tickTimer);
      for (const handle of pending) timers.clearTimeout(handle);
      pending.clear();
      for (const link of links.values()) link.close();
      links.clear();
      rooms.clear();
      relay.dispose();
    },
  };
}
