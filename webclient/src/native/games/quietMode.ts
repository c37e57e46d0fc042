// Game quiet mode: while a known game or any full-screen program is in front, notification pop-ups
// and sounds stay quiet except for direct messages and direct mentions.
import type { NativeBridge } from '../bridge';
import { useGameStore } from './store';

export const QUIET_PROBE_INTERVAL_MS = 5_000;
export const FULLSCREEN_LABEL = 'Игра на весь экран';

export interface QuietProbe {
  game: string | null;
  fullscreen: boolean;
}

export type NotificationKind = 'direct_message' | 'mention' | 'message' | 'ambient';

export function quietFromProbe(p: QuietProbe): { active: boolean; label: string | null } {
  if (p.game) return { active: true, label: p.game };
  if (p.fullscreen) return { active: true, label: FULLSCREEN_LABEL };
  return { active: false, label: null };
}

function readProbe(v: unknown): QuietProbe {
  if (!v || typeof v !== 'object') return { game: null, fullscreen: false };
  const o = v as Record<string, unknown>;
  return {
    game: typeof o.game === 'string' && o.game !== '' ? o.game : null,
    fullscreen: o.fullscreen === true,
  };
}

// Whether a notification's pop-up and sound are held back now. Thread replies, stream
// announcements and other ambient notices are held back entirely.
export function suppressedByQuietMode(kind: NotificationKind, quietActive: boolean): boolean {
  if (!quietActive) return false;
  return kind !== 'direct_message' && kind !== 'mention';
}

export class GameQuietMode {
  private timer: ReturnType<typeof setInterval> | null = null;
  private generation = 0;

  constructor(private readonly bridge: NativeBridge) {}

  // Switching on probes at once; switching off clears the state at once.
  setEnabled(enabled: boolean): void {
    this.generation++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (!enabled) {
      useGameStore.getState().setQuiet(false, null);
      return;
    }
    void this.probe();
    this.timer = setInterval(() => void this.probe(), QUIET_PROBE_INTERVAL_MS);
  }

  async probe(): Promise<void> {
    const generation = this.generation;
    let probe: QuietProbe;
    try {
      probe = readProbe(await this.bridge.invoke('quiet_probe'));
    } catch {
      probe = { game: null, fullscreen: false };
    }
    if (generation !== this.generation) return; // switched off (or on again) meanwhile
    const q = quietFromProbe(probe);
    useGameStore.getState().setQuiet(q.active, q.label);
  }
}
