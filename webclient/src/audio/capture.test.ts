import { describe, expect, it, vi } from 'vitest';
import { captureConstraints, captureMicrophone } from './capture';
import type { ProcessingPlan } from './plan';

const plan: ProcessingPlan = {
  browser: false,
  agc: false,
  dfn: true,
  rnnoise: false,
  gate: false,
  dsp: false,
};

function fakeStream(caps: string[] | null = null) {
  const applyConstraints = vi.fn().mockResolvedValue(undefined);
  const track = {
    getCapabilities: () => (caps ? { echoCancellation: caps } : {}),
    applyConstraints,
    stop: vi.fn(),
  };
  return {
    stream: { getAudioTracks: () => [track], getTracks: () => [track] } as unknown as MediaStream,
    applyConstraints,
  };
}

const err = (name: string) => Object.assign(new Error(name), { name });

describe('microphone capture', () => {
  it('builds the constraints from the settings and the plan', () => {
    expect(
      captureConstraints(
        { audioInputId: 'mic', echoCancellation: true },
        { ...plan, browser: true, agc: true },
        true,
      ),
    ).toEqual({
      audio: {
        echoCancellation: true,
        noiseSuppression: true,
        autoGainControl: true,
        channelCount: { ideal: 1 },
        sampleRate: { ideal: 48_000 },
        deviceId: { exact: 'mic' },
      },
      video: false,
    });
    expect(
      captureConstraints({ audioInputId: 'mic', echoCancellation: false }, plan, false).audio,
    ).not.toHaveProperty('deviceId');
  });

  it.each(['OverconstrainedError', 'NotFoundError'])(
    'falls back to the default device on %s',
    async (name) => {
      const { stream } = fakeStream();
      const gum = vi.fn().mockRejectedValueOnce(err(name)).mockResolvedValueOnce(stream);
      await expect(
        captureMicrophone({ audioInputId: 'gone', echoCancellation: false }, plan, gum),
      ).resolves.toBe(stream);
      expect(gum).toHaveBeenCalledTimes(2);
      expect((gum.mock.calls[1]![0] as MediaStreamConstraints).audio).not.toHaveProperty('deviceId');
    },
  );

  it('does not retry a refused permission', async () => {
    const gum = vi.fn().mockRejectedValue(err('NotAllowedError'));
    await expect(
      captureMicrophone({ audioInputId: 'x', echoCancellation: false }, plan, gum),
    ).rejects.toThrow('NotAllowedError');
    expect(gum).toHaveBeenCalledTimes(1);
  });

  it('switches echo cancellation to "all" when the track offers it', async () => {
    const a = fakeStream(['true', 'false', 'all']);
    await captureMicrophone(
      { audioInputId: '', echoCancellation: true },
      plan,
      vi.fn().mockResolvedValue(a.stream),
    );
    expect(a.applyConstraints).toHaveBeenCalledWith({ echoCancellation: 'all' });
    const b = fakeStream(['true', 'false']);
    await captureMicrophone(
      { audioInputId: '', echoCancellation: true },
      plan,
      vi.fn().mockResolvedValue(b.stream),
    );
    expect(b.applyConstraints).not.toHaveBeenCalled();
  });
});

describe('capabilities', () => {
  it('without bundled DeepFilterNet assets the fall-back to RNNoise is recorded', async () => {
    const { DfnHealth } = await import('./chain');
    const { webCapabilities } = await import('./microphone');
    const health = new DfnHealth();
    expect(webCapabilities(health, false).dfnDisabled).toBe(true);
    expect(health.fallback).toBe('rnnoise');
    const fresh = new DfnHealth();
    expect(webCapabilities(fresh, true).dfnDisabled).toBe(false);
    expect(fresh.fallback).toBe('');
  });
});
