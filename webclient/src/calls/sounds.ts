// The call and room sounds, made with Web Audio so no sound file has to ship: the ring and the
// ring-back tone loop until stopped, joining and leaving are one short rising or falling chime.
import type { CallSound } from './machine';

type Tone = { freq: number; at: number; dur: number };

// One period of each loop and the chimes, in seconds.
const PATTERNS: Record<Exclude<CallSound, 'none'>, { tones: Tone[]; period: number | null }> = {
  ring: {
    tones: [
      { freq: 880, at: 0, dur: 0.18 },
      { freq: 660, at: 0.22, dur: 0.18 },
      { freq: 880, at: 0.44, dur: 0.18 },
      { freq: 660, at: 0.66, dur: 0.18 },
    ],
    period: 2.5,
  },
  ringback: { tones: [{ freq: 440, at: 0, dur: 1.2 }], period: 4 },
  join: {
    tones: [
      { freq: 523, at: 0, dur: 0.09 },
      { freq: 784, at: 0.1, dur: 0.12 },
    ],
    period: null,
  },
  leave: {
    tones: [
      { freq: 784, at: 0, dur: 0.09 },
      { freq: 523, at: 0.1, dur: 0.12 },
    ],
    period: null,
  },
};

export interface SoundPlayer {
  play(sound: CallSound): void;
  dispose(): void;
}

/** Plays through its own audio context, created on first use (the page may not allow it earlier). */
export function webAudioSounds(
  createContext: () => AudioContext = () => new AudioContext(),
  volume: () => number = () => 0.2,
): SoundPlayer {
  let ctx: AudioContext | null = null;
  let loop: ReturnType<typeof setInterval> | null = null;
  const context = () => (ctx ??= createContext());
  const once = (tones: Tone[]) => {
    try {
      const c = context();
      void c.resume?.().catch(() => undefined);
      for (const t of tones) {
        const osc = c.createOscillator();
        const gain = c.createGain();
        osc.frequency.value = t.freq;
        const start = c.currentTime + t.at;
        gain.gain.setValueAtTime(0, start);
        gain.gain.linearRampToValueAtTime(volume(), start + 0.01);
        gain.gain.linearRampToValueAtTime(0, start + t.dur);
        osc.connect(gain).connect(c.destination);
        osc.start(start);
        osc.stop(start + t.dur + 0.02);
      }
    } catch {
      // no audio output: calls work silently
    }
  };
  const stop = () => {
    if (loop !== null) clearInterval(loop);
    loop = null;
  };
  return {
    play(sound) {
      if (sound === 'none') return stop();
      const p = PATTERNS[sound];
      if (p.period === null) return once(p.tones);
      stop();
      once(p.tones);
      loop = setInterval(() => once(p.tones), p.period * 1000);
    },
    dispose() {
      stop();
      void ctx?.close().catch(() => undefined);
      ctx = null;
    },
  };
}
