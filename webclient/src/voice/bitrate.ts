// Sender parameters by room size and link quality. In a full mesh every participant uploads one
// copy per peer, so the per-peer rate shrinks as the room grows.

export interface EncodingParams {
  maxBitrate: number; // bits per second
  maxFramerate?: number;
  scaleResolutionDownBy?: number;
  degradationPreference?: 'maintain-resolution' | 'balanced';
}

export function voiceKbps(others: number, lossPct: number, serverKbps?: number | null): number {
  const n = Math.max(1, others);
  let kbps = n <= 3 ? 128 : n <= 6 ? 96 : n <= 8 ? 32 : 24;
  if (serverKbps != null && Number.isFinite(serverKbps) && serverKbps > 0) kbps = Math.max(kbps, serverKbps);
  if (lossPct >= 10) kbps = Math.min(kbps, 16);
  else if (lossPct >= 4) kbps = Math.min(kbps, 24);
  return kbps;
}

export function videoLossFactor(lossPct: number): number {
  return lossPct >= 10 ? 0.35 : lossPct >= 5 ? 0.6 : 1;
}

export function screenParams(
  perViewerKbps: number,
  presetFps: number,
  presetHeight: number,
  capturedHeight: number,
  lossPct: number,
): EncodingParams {
  const scale =
    capturedHeight > presetHeight && presetHeight > 0
      ? Math.round((capturedHeight / presetHeight) * 100) / 100
      : 1;
  return {
    maxBitrate: Math.round(perViewerKbps * videoLossFactor(lossPct) * 1000),
    maxFramerate: presetFps,
    scaleResolutionDownBy: scale,
    degradationPreference: 'maintain-resolution',
  };
}

export function cameraParams(others: number, lossPct: number): EncodingParams {
  const n = Math.max(1, others);
  const [baseKbps, baseScale, fps] = n <= 1 ? [800, 1, 30] : n <= 3 ? [500, 1.5, 30] : [300, 2, 24];
  const kbps = baseKbps * videoLossFactor(lossPct);
  let scale = baseScale;
  if (lossPct >= 10) scale = Math.max(scale, 2);
  else if (lossPct >= 5) scale = Math.max(scale, 1.5);
  return {
    maxBitrate: Math.round(kbps * 1000),
    maxFramerate: fps,
    scaleResolutionDownBy: scale,
    degradationPreference: 'balanced',
  };
}
