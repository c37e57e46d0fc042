// Graph pieces shared by the routes that sum a live stream and one-shot sounds into a bus.

/**
 * Disconnects `previous` and, when `stream` carries audio, connects a new source for it to
 * `into`. Returns the source now feeding `into`, if any.
 */
export function replaceStreamSource(
  ctx: AudioContext,
  previous: MediaStreamAudioSourceNode | null,
  stream: MediaStream | null,
  into: AudioNode,
): MediaStreamAudioSourceNode | null {
  previous?.disconnect();
  if (!stream || stream.getAudioTracks().length === 0) return null;
  const source = ctx.createMediaStreamSource(stream);
  source.connect(into);
  return source;
}

/** Starts `buffer` into `into` at `volume` (0..1, 1 when not a number); its gain goes when it ends. */
export function playBuffer(
  ctx: BaseAudioContext,
  buffer: AudioBuffer,
  volume: number,
  into: AudioNode,
  onEnded?: () => void,
): AudioBufferSourceNode {
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  const g = ctx.createGain();
  g.gain.value = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 1));
  src.connect(g);
  g.connect(into);
  src.onended = () => {
    g.disconnect();
    onEnded?.();
  };
  src.start();
  return src;
}
