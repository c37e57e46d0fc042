// Microphone capture with the chosen constraints, falling back to the default device.

import type { ProcessingPlan } from './plan';

export interface CaptureSettings {
  audioInputId: string;
  echoCancellation: boolean;
}

export function captureConstraints(
  s: CaptureSettings,
  plan: ProcessingPlan,
  withDevice: boolean,
): MediaStreamConstraints {
  const audio: MediaTrackConstraints = {
    echoCancellation: s.echoCancellation,
    noiseSuppression: plan.browser,
    autoGainControl: plan.agc,
    channelCount: { ideal: 1 },
    sampleRate: { ideal: 48_000 },
  };
  if (withDevice && s.audioInputId) audio.deviceId = { exact: s.audioInputId };
  return { audio, video: false };
}

type GetUserMedia = (c: MediaStreamConstraints) => Promise<MediaStream>;

function errorName(e: unknown): string {
  return e && typeof e === 'object' && 'name' in e ? String((e as { name: unknown }).name) : '';
}

export async function captureMicrophone(
  s: CaptureSettings,
  plan: ProcessingPlan,
  getUserMedia: GetUserMedia = (c) => navigator.mediaDevices.getUserMedia(c),
): Promise<MediaStream> {
  let stream: MediaStream;
  try {
    stream = await getUserMedia(captureConstraints(s, plan, true));
  } catch (e) {
    const name = errorName(e);
    if (!s.audioInputId || (name !== 'OverconstrainedError' && name !== 'NotFoundError')) throw e;
    // The chosen device is gone or busy: use the system default.
    stream = await getUserMedia(captureConstraints(s, plan, false));
  }
  if (s.echoCancellation) {
    const track = stream.getAudioTracks()[0];
    try {
      const caps = track?.getCapabilities?.() as { echoCancellation?: unknown[] } | undefined;
      if (track && Array.isArray(caps?.echoCancellation) && caps.echoCancellation.includes('all')) {
        await track.applyConstraints({ echoCancellation: 'all' } as unknown as MediaTrackConstraints);
      }
    } catch {
      // keep the default echo cancellation
    }
  }
  return stream;
}

export function isPermissionError(e: unknown): boolean {
  const n = errorName(e);
  return n === 'NotAllowedError' || n === 'SecurityError' || n === 'PermissionDeniedError';
}

export function releaseStream(stream: MediaStream | null | undefined): void {
  stream?.getTracks().forEach((t) => t.stop());
}
