// What the viewer shows: which of a peer's incoming streams is the screen and which the camera,
// whether the stage keeps a peer whose stream went missing, and the volume of a share's sound.

export interface Declared {
  screen: string | null;
  camera: string | null;
}

export interface StreamLike {
  readonly id: string;
  getVideoTracks(): { readyState: string }[];
}

const live = (s: StreamLike) => s.getVideoTracks().some((t) => t.readyState === 'live');

/**
 * A peer's screen and camera among its incoming media streams. The declared ids decide; before any
 * declaration arrived (declared undefined) a live video stream that is not the camera counts as the
 * screen.
 */
export function classifyStreams<S extends StreamLike>(
  streams: readonly S[],
  declared: Declared | undefined,
): { screen: S | null; camera: S | null } {
  const byId = (id: string | null) => (id ? (streams.find((s) => s.id === id && live(s)) ?? null) : null);
  if (declared) return { screen: byId(declared.screen), camera: byId(declared.camera) };
  return { screen: streams.find((s) => live(s)) ?? null, camera: null };
}

export const STAGE_GRACE_MS = 20_000;

/**
 * Whether the stage keeps showing a peer's share: yes while its stream is there; while it is missing
 * but the peer still declares one, for up to 20 s from when it went missing.
 */
export function keepStage(
  streamPresent: boolean,
  stillDeclared: boolean,
  missingSince: number | null,
  now: number,
): boolean {
  if (streamPresent) return true;
  if (!stillDeclared) return false;
  return missingSince === null || now - missingSince < STAGE_GRACE_MS;
}

/** The element volume of a share's sound: silent when deafened or muted for this user, else capped at 1. */
export function shareVolume(deafened: boolean, streamMuted: boolean, userVolume: number | undefined): number {
  if (deafened || streamMuted) return 0;
  const v = userVolume ?? 1;
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
}

/** The own preview's canvas size: the stream scaled down to a width limit, never up. */
export function previewSize(
  width: number,
  height: number,
  maxWidth: number,
): { width: number; height: number } {
  if (width <= 0 || height <= 0) return { width: 0, height: 0 };
  if (width <= maxWidth) return { width, height };
  return { width: maxWidth, height: Math.max(1, Math.round((height * maxWidth) / width)) };
}
