// Choosing the output device that carries the processed voice to other programs.

const VIRTUAL_LABELS = [
  /cable input/i,
  /vb-audio/i,
  /voicemeeter\s*(vaio|aux|vaio3)?\s*input/i,
  /virtual audio cable/i,
  /blackhole/i,
  /soundflower/i,
];

export interface OutputDevice {
  deviceId: string;
  label: string;
  kind: string;
}

/** The target device id, or null when there is none (or the web view cannot choose one). */
export function virtualMicTarget(
  setting: string,
  devices: OutputDevice[],
  canChooseOutput: boolean,
): string | null {
  if (!canChooseOutput || !setting) return null;
  const outputs = devices.filter((d) => d.kind === 'audiooutput');
  if (setting === 'auto') {
    const hit = outputs.find(
      (d) =>
        d.deviceId !== 'default' &&
        d.deviceId !== 'communications' &&
        VIRTUAL_LABELS.some((re) => re.test(d.label)),
    );
    return hit ? hit.deviceId : null;
  }
  return outputs.some((d) => d.deviceId === setting) ? setting : null;
}
