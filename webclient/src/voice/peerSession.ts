// One peer of the voice room: its connection, side channel, senders and every timer that serves it.
// The session owns them; dispose() stops the timers and closes the connection, and a timer that
// fires after its session was replaced does nothing.
import type { PeerLink } from './peer';
import { StuckSender, type StatsCounters } from './stats';

export class PeerSession {
  link!: PeerLink;
  dc: RTCDataChannel | null = null;
  voiceSender: RTCRtpSender | null = null;
  screenSenders: RTCRtpSender[] = [];
  cameraSenders: RTCRtpSender[] = [];
  conn: RTCPeerConnectionState = 'new';
  connectedOnce = false;
  failRestarts = 0;
  counters: StatsCounters | null = null;
  loss = 0;
  readonly stuck = new StuckSender();
  mediaInfo: { screen: string | null; camera: string | null } = { screen: null, camera: null };
  mediaKnown = false;
  ptrOff = false;
  stableSince = 0;
  resetDone = false;
  rejectedSdp: string | null = null;

  readonly #timers = new Set<ReturnType<typeof setTimeout>>();
  #watchdog: ReturnType<typeof setInterval> | null = null;
  #bitrateTimer: ReturnType<typeof setTimeout> | null = null;
  #disposed = false;

  constructor(
    readonly id: string,
    readonly pc: RTCPeerConnection,
    public relayOnly: boolean,
    /** False once the room dropped or replaced this session. */
    private readonly current: () => boolean = () => true,
  ) {}

  get live(): boolean {
    return !this.#disposed && this.current();
  }

  /** Runs fn once after ms while this session is still the room's session for its peer. */
  after(ms: number, fn: () => void): void {
    const t = setTimeout(() => {
      this.#timers.delete(t);
      if (this.live) fn();
    }, ms);
    this.#timers.add(t);
  }

  get watchdogRunning(): boolean {
    return this.#watchdog !== null;
  }

  startWatchdog(everyMs: number, tick: () => void): void {
    this.stopWatchdog();
    this.#watchdog = setInterval(tick, everyMs);
  }

  stopWatchdog(): void {
    if (this.#watchdog) clearInterval(this.#watchdog);
    this.#watchdog = null;
  }

  /** Runs fn after ms, replacing one still waiting (bit rates follow the last change only). */
  debounceBitrates(ms: number, fn: () => void): void {
    if (this.#bitrateTimer) clearTimeout(this.#bitrateTimer);
    this.#bitrateTimer = setTimeout(() => {
      this.#bitrateTimer = null;
      if (this.live) fn();
    }, ms);
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    for (const t of this.#timers) clearTimeout(t);
    this.#timers.clear();
    this.stopWatchdog();
    if (this.#bitrateTimer) clearTimeout(this.#bitrateTimer);
    this.#bitrateTimer = null;
    try {
      this.dc?.close();
    } catch {
      // closing anyway
    }
    this.pc.ontrack = null;
    this.pc.onconnectionstatechange = null;
    this.pc.ondatachannel = null;
    this.link?.close();
  }
}
