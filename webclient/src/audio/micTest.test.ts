import { describe, expect, it, vi } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import {
  meterFraction,
  METER_EVERY_MS,
  MIC_TEST_DENIED,
  MicTestModel,
  type MicTestSettings,
} from './micTest';
import { micSettings } from './testSettings';

const stream = (id: string) => ({ id }) as unknown as MediaStream;

class FakeMic {
  stream: MediaStream | null = null;
  onTrackChanged: ((t: MediaStreamTrack | null, s: MediaStream | null) => void) | null = null;
  released = false;
  applied: MicTestSettings[] = [];
  startGate: Promise<void> = Promise.resolve();
  applyGate: Promise<void> = Promise.resolve();
  constructor(private readonly fail?: unknown) {}
  async start() {
    await this.startGate;
    if (this.fail) throw this.fail;
    this.stream = stream('s1');
  }
  async apply(s: MicTestSettings) {
    this.applied.push(s);
    await this.applyGate;
  }
  release() {
    this.released = true;
  }
  /** The chain was rebuilt (a new device, another suppressor). */
  rebuild(id: string) {
    this.stream = stream(id);
    this.onTrackChanged?.(null, this.stream);
  }
}

function rig(mic = new FakeMic()) {
  const clock = new FakeClock();
  let settings: MicTestSettings = { ...micSettings(), audioOutputId: '' };
  let level = 0;
  const meters: { stream: MediaStream; disposed: boolean }[] = [];
  const players: { stream: MediaStream; out: string; disposed: boolean }[] = [];
  const model = new MicTestModel(
    {
      createMic: () => mic,
      settings: () => settings,
      meter: (s) => {
        const m = { stream: s, disposed: false };
        meters.push(m);
        return { read: () => (m.disposed ? NaN : level), dispose: () => void (m.disposed = true) };
      },
      player: (s, out) => {
        const p = { stream: s, out, disposed: false };
        players.push(p);
        return { dispose: () => void (p.disposed = true) };
      },
    },
    clock,
  );
  return {
    clock,
    mic,
    model,
    meters,
    players,
    setLevel: (v: number) => (level = v),
    set: (patch: Partial<MicTestSettings>) => (settings = { ...settings, ...patch }),
  };
}

describe('microphone test', () => {
  it('meters the processed stream, follows a rebuilt chain, and stops everything on dispose', async () => {
    const r = rig();
    await r.model.start();
    expect(r.model.snapshot.state).toBe('running');
    r.setLevel(0.2);
    r.clock.advance(METER_EVERY_MS);
    expect(r.model.snapshot.level).toBe(0.2);
    r.setLevel(0.01);
    r.clock.advance(METER_EVERY_MS);
    expect(r.model.snapshot.level).toBe(0.01);

    r.model.setPlayback(true);
    expect(r.players.map((p) => p.stream.id)).toEqual(['s1']);
    r.mic.rebuild('s2');
    // the old meter and playback are let go, the new stream is metered and heard
    expect(r.meters.map((m) => [m.stream.id, m.disposed])).toEqual([
      ['s1', true],
      ['s2', false],
    ]);
    expect(r.players.map((p) => [p.stream.id, p.disposed])).toEqual([
      ['s1', true],
      ['s2', false],
    ]);
    r.clock.advance(METER_EVERY_MS);
    expect(r.model.snapshot.level).toBe(0.01);

    r.model.dispose();
    expect(r.mic.released).toBe(true);
    expect(r.meters.every((m) => m.disposed) && r.players.every((p) => p.disposed)).toBe(true);
    expect(r.clock.pending).toBe(0);
  });

  it('playback goes to the chosen output and stops when switched off', async () => {
    const r = rig();
    r.set({ audioOutputId: 'spk2' });
    await r.model.start();
    r.model.setPlayback(true);
    expect(r.players[0]).toMatchObject({ out: 'spk2', disposed: false });
    r.model.setPlayback(false);
    expect(r.players[0]!.disposed).toBe(true);
    expect(r.model.snapshot.playing).toBe(false);
  });

  it('a refused microphone ends in the error state with the permission text', async () => {
    const r = rig(new FakeMic(Object.assign(new Error('denied'), { name: 'NotAllowedError' })));
    await r.model.start();
    expect(r.model.snapshot).toMatchObject({ state: 'error', error: MIC_TEST_DENIED });
    expect(r.mic.released).toBe(true);
    expect(r.clock.pending).toBe(0);
  });

  it('a capture that finishes after the page closed is released at once', async () => {
    const mic = new FakeMic();
    let go!: () => void;
    mic.startGate = new Promise((res) => (go = res));
    const r = rig(mic);
    const started = r.model.start();
    r.model.dispose();
    go();
    await started;
    expect(mic.released).toBe(true);
    expect(r.meters).toHaveLength(0);
  });

  it('folds settings changes that arrive during an apply into one more pass with the latest', async () => {
    const r = rig();
    await r.model.start();
    let go!: () => void;
    r.mic.applyGate = new Promise((res) => (go = res));
    r.set({ inputGain: 1.2 });
    r.model.settingsChanged();
    r.set({ inputGain: 1.4 });
    r.model.settingsChanged();
    r.set({ inputGain: 1.6 });
    r.model.settingsChanged();
    expect(r.mic.applied.map((s) => s.inputGain)).toEqual([1.2]);
    r.mic.applyGate = Promise.resolve();
    go();
    await vi.waitFor(() => expect(r.mic.applied.map((s) => s.inputGain)).toEqual([1.2, 1.6]));
  });

  it.each([
    [0, 0],
    [1e-4, 0],
    [0.001, 0],
    [0.01, 1 / 3],
    [0.1, 2 / 3],
    [1, 1],
    [4, 1],
  ])('meter position of rms %f', (rms, want) => {
    expect(meterFraction(rms)).toBeCloseTo(want, 6);
  });
});
