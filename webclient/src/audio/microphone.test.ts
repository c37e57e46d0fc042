import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioAssets } from './assets';
import { DfnHealth } from './chain';
import { FakeContext, FakeWorkletNode } from './fakeWebAudio';
import { MicrophoneSession } from './microphone';
import { micSettings } from './testSettings';

const base = micSettings({ echoCancellation: false });

function rawStream(n: number) {
  const listeners: (() => void)[] = [];
  const track = {
    kind: 'audio',
    enabled: true,
    readyState: 'live',
    stopped: false,
    stop() {
      this.stopped = true;
    },
    addEventListener: (_t: string, fn: () => void) => listeners.push(fn),
    end: () => listeners.forEach((f) => f()),
  };
  return { id: `raw${n}`, track, getAudioTracks: () => [track], getTracks: () => [track] };
}

function setup() {
  const contexts: FakeContext[] = [];
  const streams: ReturnType<typeof rawStream>[] = [];
  const gum = vi.fn(async () => {
    const s = rawStream(streams.length);
    streams.push(s);
    return s as unknown as MediaStream;
  });
  const assets: AudioAssets = {
    dfnBundled: false,
    worklet: (k) => k,
    rnnoiseWasm: async () => new ArrayBuffer(1),
    dfnModule: async () => ({}) as WebAssembly.Module,
    dfnModel: async () => new ArrayBuffer(1),
  };
  const mic = new MicrophoneSession({
    env: {
      assets,
      dfn: new DfnHealth(),
      worklets: false,
      createContext: () => {
        const c = new FakeContext();
        contexts.push(c);
        return c as unknown as AudioContext;
      },
    },
    capabilities: () => ({ worklets: false, wasm: false, dfnDisabled: true }),
    getUserMedia: gum,
  });
  const changes: (MediaStream | null)[] = [];
  mic.onTrackChanged = (_t, s) => changes.push(s);
  return { mic, gum, contexts, streams, changes };
}

beforeEach(() => vi.stubGlobal('AudioWorkletNode', FakeWorkletNode));
afterEach(() => vi.unstubAllGlobals());

describe('microphone session', () => {
  it('gain 1.0 -> 1.5 with an existing chain only changes the gain node', async () => {
    const { mic, gum, contexts, changes } = setup();
    await mic.start({ ...base, inputGain: 1.2 });
    await mic.apply({ ...base, inputGain: 1.5 });
    expect(gum).toHaveBeenCalledTimes(1);
    expect(contexts[0]!.gain!.gain.value).toBe(1.5);
    expect(changes).toEqual([]);
  });

  it('a gain change when no chain exists captures again and swaps the track', async () => {
    const { mic, gum, streams, changes } = setup();
    await mic.start(base);
    expect(mic.stream).toBe(streams[0]); // the captured stream itself
    await mic.apply({ ...base, inputGain: 1.5 });
    expect(gum).toHaveBeenCalledTimes(2);
    expect(changes).toHaveLength(1);
    expect(streams[0]!.track.stopped).toBe(true);
    expect(mic.stream).not.toBe(streams[0]);
  });

  it('a device change rebuilds; a release during the rebuild drops the new capture', async () => {
    const { mic, gum, streams } = setup();
    await mic.start({ ...base, inputGain: 1.2 });
    const pending = mic.apply({ ...base, inputGain: 1.2, audioInputId: 'usb' });
    mic.release();
    await pending;
    expect(gum).toHaveBeenCalledTimes(2);
    expect(streams.every((s) => s.track.stopped)).toBe(true);
  });

  it('gating enables the outgoing track only when open', async () => {
    const { mic, contexts } = setup();
    await mic.start({ ...base, inputGain: 1.2 });
    expect(mic.setGate(false, true, false)).toBe(false);
    expect(contexts[0]!.processedTrack.enabled).toBe(false);
    expect(mic.setGate(false, true, true)).toBe(true);
    expect(contexts[0]!.processedTrack.enabled).toBe(true);
  });

  it('reports a lost device', async () => {
    const { mic, streams } = setup();
    const lost = vi.fn();
    mic.onLost = lost;
    await mic.start(base);
    streams[0]!.track.end();
    expect(lost).toHaveBeenCalledTimes(1);
  });
});
