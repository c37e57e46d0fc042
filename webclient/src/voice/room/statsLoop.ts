// The statistics loop: every few seconds each connected peer's statistics are read and acted on.
import type { PeerSession } from '../peerSession';

export const STATS_EVERY_MS = 2000;

export class StatsLoop {
  readonly #timer: ReturnType<typeof setInterval>;

  constructor(peers: () => Iterable<PeerSession>, poll: (p: PeerSession) => void) {
    this.#timer = setInterval(() => {
      for (const p of peers()) if (p.pc.connectionState === 'connected') poll(p);
    }, STATS_EVERY_MS);
  }

  dispose(): void {
    clearInterval(this.#timer);
  }
}
