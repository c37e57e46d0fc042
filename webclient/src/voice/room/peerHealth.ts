// Keeping each connection alive: the slow-connection watchdog, the reactions to a connection that
// dropped or failed, a sender that stopped sending, ICE restarts, and moving a pair onto a relay
// server and back. The impolite side of a pair decides a move; the polite side follows what the side
// channel tells it. Every timer here belongs to one peer session; dispose() forgets the room's relay
// history.
import type { PeerSession } from '../peerSession';
import { RelayManager, type RelayReason } from '../relayManager';
import type { StatsSample } from '../stats';

export interface PeerHealthDeps {
  iceConfig(relayOnly: boolean): RTCConfiguration;
  /** fetches the relay list again (new credentials) */
  refreshRelays(): Promise<void>;
  /** tells the other side of the pair to move onto (or off) the relay */
  sendRelay(p: PeerSession, on: boolean): void;
  /** signals "reset", closes the connection, and (impolite side) calls again */
  reset(p: PeerSession): void;
  /** the connection failed for good */
  giveUp(p: PeerSession): void;
  peers(): Iterable<PeerSession>;
  now(): number;
  report(what: string, e: unknown): void;
}

export const CONNECT_TIMEOUT_MS = 8000;
export const FAIL_RESTARTS = 2;
export const DISCONNECT_WINDOW_MS = 60_000;
export const DISCONNECTS_FOR_RELAY = 3;

export class PeerHealth {
  readonly #d: PeerHealthDeps;
  readonly #manager = new RelayManager();
  readonly #disconnects = new Map<string, number[]>();

  constructor(deps: PeerHealthDeps) {
    this.#d = deps;
  }

  /** Starts watching a new connection: the watchdog, and the relay when it does not connect in time. */
  watch(p: PeerSession): void {
    this.#startWatchdog(p);
    p.after(CONNECT_TIMEOUT_MS, () => {
      if (p.connectedOnce || p.pc.connectionState === 'connected') return;
      if (!p.relayOnly) void this.#switchToRelay(p, 'slow');
      else void this.#d.refreshRelays().then(() => this.#reconfigure(p, true, true));
    });
  }

  connected(p: PeerSession): void {
    p.failRestarts = 0;
    p.connectedOnce = true;
    p.stopWatchdog();
  }

  disconnected(p: PeerSession): void {
    const now = this.#d.now();
    const recent = (this.#disconnects.get(p.id) ?? []).filter((t) => now - t < DISCONNECT_WINDOW_MS);
    recent.push(now);
    this.#disconnects.set(p.id, recent);
    const forceRelay = recent.length >= DISCONNECTS_FOR_RELAY;
    const canRelay = !p.link.polite && this.#canSwitchToRelay(p);
    const wait = p.link.polite ? (canRelay ? 1500 : 3000) : canRelay ? 300 : 1000;
    p.after(wait, () => {
      if (p.pc.connectionState !== 'disconnected') return;
      if (canRelay) void this.#switchToRelay(p, 'disconnected');
      else if (forceRelay && this.#relayKnown()) this.#reconfigure(p, true, true);
      else p.link.restartIce();
    });
  }

  failed(p: PeerSession): void {
    if (p.failRestarts < FAIL_RESTARTS) {
      p.failRestarts += 1;
      this.#reconfigure(p, true, true);
      p.after(CONNECT_TIMEOUT_MS, () => {
        if (p.pc.connectionState === 'failed') this.#d.giveUp(p);
      });
      return;
    }
    this.#d.giveUp(p);
  }

  /** The polite side follows the impolite side's move onto or off the relay. */
  followRelay(p: PeerSession, on: boolean): void {
    if (p.link.polite) this.#reconfigure(p, on, false);
  }

  /** After a statistics poll: a stuck sender, and (impolite side) whether to change the path. */
  checkStats(p: PeerSession, sample: StatsSample, now: number): void {
    const live = p.voiceSender?.track?.readyState === 'live' && p.voiceSender.track.enabled;
    const healthy = p.pc.signalingState === 'stable' && p.pc.connectionState === 'connected' && live;
    const stuck = p.stuck.poll(healthy, sample.outBytesGrew);
    if (stuck === 'reattach') void p.link.reattachTracks();
    else if (stuck === 'reset') {
      this.#d.reset(p);
      return;
    }
    if (p.link.polite || !sample.path) return;
    const carriesScreen = p.screenSenders.length > 0 || p.mediaInfo.screen !== null;
    const action = this.#manager.poll(p.id, {
      now,
      lossPct: sample.lossPct,
      rttMs: sample.rttMs ?? 0,
      path: sample.path,
      carriesMedia: carriesMedia(p),
      carriesScreen,
      relayOnly: p.relayOnly,
      relayKnown: this.#relayKnown(),
    });
    if (action.kind === 'to-relay') {
      void this.#switchToRelay(p, action.reason, true);
    } else if (
      action.kind === 'to-direct' ||
      this.#manager.relayOnlyRetryDue(p.id, { now, path: sample.path, relayOnly: p.relayOnly, carriesScreen })
    ) {
      this.#d.sendRelay(p, false);
      this.#reconfigure(p, false, true);
    }
  }

  /** The network changed: every connection takes the fresh relay list and restarts ICE. */
  restartAll(): void {
    for (const p of this.#d.peers()) {
      try {
        p.pc.setConfiguration(this.#d.iceConfig(p.relayOnly));
      } catch {
        // keep the old configuration
      }
      p.link.restartIce();
    }
  }

  forget(peerId: string): void {
    this.#manager.forget(peerId);
  }

  dispose(): void {
    this.#manager.clear();
    this.#disconnects.clear();
  }

  #relayKnown(): boolean {
    return this.#d.iceConfig(true).iceTransportPolicy === 'relay';
  }

  #canSwitchToRelay(p: PeerSession): boolean {
    return this.#manager.canSwitchToRelay({
      carriesMedia: carriesMedia(p),
      relayOnly: p.relayOnly,
      relayKnown: this.#relayKnown(),
    });
  }

  #reconfigure(p: PeerSession, relayOnly: boolean, restart: boolean): void {
    p.relayOnly = relayOnly;
    try {
      p.pc.setConfiguration(this.#d.iceConfig(relayOnly));
    } catch (e) {
      this.#d.report('setConfiguration', e);
    }
    if (restart) p.link.restartIce();
  }

  /** The impolite side moves a pair onto a relay server. */
  async #switchToRelay(p: PeerSession, reason: RelayReason, noted = false): Promise<boolean> {
    if (p.link.polite) return false;
    if (!noted) {
      if (!this.#canSwitchToRelay(p)) return false;
      this.#manager.noteSwitchToRelay(p.id, reason, this.#d.now());
    }
    this.#d.sendRelay(p, true);
    await this.#d.refreshRelays();
    if (!p.live) return false;
    this.#reconfigure(p, true, true);
    return true;
  }

  #startWatchdog(p: PeerSession): void {
    let checks = 0;
    const tick = () => {
      if (!p.live) return;
      const pc = p.pc;
      if (pc.connectionState === 'connected') {
        p.stopWatchdog();
        return;
      }
      checks += 1;
      if (p.link.polite) {
        if (checks >= 8) {
          p.link.resendOffer();
          checks = 0;
        }
        return;
      }
      if (pc.signalingState !== 'stable' || !pc.remoteDescription) {
        if (checks >= 15) {
          p.link.resendOffer();
          checks = 0;
        }
        p.stableSince = 0;
        return;
      }
      if (!p.stableSince) p.stableSince = this.#d.now();
      if (this.#d.now() - p.stableSince < 2000) return;
      p.stopWatchdog();
      if (pc.iceConnectionState === 'new') {
        this.#d.reset(p);
        return;
      }
      void this.#switchToRelay(p, 'slow');
      p.after(4000, () => {
        if (pc.connectionState !== 'connected' && pc.iceConnectionState === 'new' && !p.resetDone) {
          p.resetDone = true;
          this.#d.reset(p);
        }
      });
    };
    p.after(2000, () => {
      tick();
      if (p.live && (p.watchdogRunning || p.pc.connectionState !== 'connected')) p.startWatchdog(500, tick);
    });
  }
}

function carriesMedia(p: PeerSession): boolean {
  return (
    p.screenSenders.length > 0 ||
    p.cameraSenders.length > 0 ||
    p.mediaInfo.screen !== null ||
    p.mediaInfo.camera !== null
  );
}
