// Which known game runs: asked of the host after the gateway is ready and then every 30 s; a change
// is posted to the service as the user's activity, an unchanged game again every 90 s so the
// service does not let it lapse.
import type { NativeBridge } from '../bridge';
import { useGameStore } from './store';

export const DETECT_INTERVAL_MS = 30_000;
export const REPOST_INTERVAL_MS = 90_000;

export type ActivityVisibility = 'all' | 'friends' | 'none' | string;

/** The user's setting as the service reports it on the user object; "all" unless it says "none". */
export function visibilityOf(user: unknown): 'all' | 'none' {
  const v =
    user && typeof user === 'object' ? (user as Record<string, unknown>).activity_visibility : undefined;
  return v === 'none' ? 'none' : 'all';
}

export interface GameDetectionDeps {
  bridge: NativeBridge;
  // Posts the activity ("🎮 Играет в <game>" on the service's side), or clears it with null.
  postActivity: (game: string | null, since: number | null) => Promise<void>;
  now?: () => number;
}

export function activityLine(game: string): string {
  return `🎮 Играет в ${game}`;
}

export class GameDetection {
  private timer: ReturnType<typeof setInterval> | null = null;
  private current: string | null = null;
  private since: number | null = null;
  private lastPost = -Infinity;
  // A poll belongs to the run that started it: after stop() its answer is dropped.
  private run = 0;
  private busyRun: number | null = null;

  constructor(private readonly deps: GameDetectionDeps) {}

  private get now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  start(visibility: ActivityVisibility): void {
    this.stop();
    if (visibility === 'none') return;
    void this.poll();
    this.timer = setInterval(() => void this.poll(), DETECT_INTERVAL_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.run++;
  }

  /** The user hid the activity: no more polling, and the service is told once that none runs. */
  async hide(): Promise<void> {
    this.stop();
    this.current = null;
    this.since = null;
    this.lastPost = -Infinity;
    useGameStore.getState().setGame(null, null);
    await this.deps.postActivity(null, null).catch(() => undefined);
  }

  async poll(): Promise<void> {
    const run = this.run;
    if (this.busyRun === run) return; // a slow answer must not overlap the next one
    this.busyRun = run;
    try {
      let game: string | null = null;
      try {
        const answer = await this.deps.bridge.invoke<unknown>('detect_game');
        game = typeof answer === 'string' && answer !== '' ? answer : null;
      } catch {
        game = null;
      }
      if (run !== this.run) return;
      const t = this.now;
      if (game !== this.current) {
        this.current = game;
        this.since = game ? t : null;
        useGameStore.getState().setGame(game, this.since);
        await this.post(t);
      } else if (game !== null && t - this.lastPost >= REPOST_INTERVAL_MS) {
        await this.post(t);
      }
    } finally {
      if (this.busyRun === run) this.busyRun = null;
    }
  }

  private async post(t: number): Promise<void> {
    this.lastPost = t;
    await this.deps.postActivity(this.current, this.since).catch(() => undefined);
  }
}
