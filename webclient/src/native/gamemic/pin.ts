// Keeping the client on the user's real microphone while the system's default microphone is the
// virtual cable: a capture that follows the default would otherwise record its own processed voice
// coming back out of the cable.

export interface MediaDeviceLike {
  deviceId: string;
  label: string;
  kind: string;
  groupId?: string;
}

const CABLE_LABELS = [
  /cable output/i,
  /cable input/i,
  /vb-audio virtual cable/i,
  /voicemeeter\s*(aux\s*|vaio3?\s*)?(output|input)/i,
];

/** Either side of a virtual cable, by the device's label. */
export function isVirtualCable(label: string): boolean {
  return CABLE_LABELS.some((re) => re.test(label));
}

/** Some device in the list is a virtual cable (the driver is installed and visible). */
export function hasVirtualCable(devices: MediaDeviceLike[]): boolean {
  return devices.some((d) => isVirtualCable(d.label));
}

const ALIASES = new Set(['', 'default', 'communications']);

/**
 * The real microphone to capture from: the chosen one when it is a real device, else the device
 * the system's default points at now, else the first real microphone; null when there is none.
 */
export function realMicrophone(chosen: string, devices: MediaDeviceLike[]): string | null {
  const inputs = devices.filter((d) => d.kind === 'audioinput');
  const real = inputs.filter((d) => !ALIASES.has(d.deviceId) && !isVirtualCable(d.label));
  if (real.some((d) => d.deviceId === chosen)) return chosen;
  const alias =
    inputs.find((d) => d.deviceId === 'default') ?? inputs.find((d) => d.deviceId === 'communications');
  if (alias) {
    // The alias shares the group of the device it stands for, and its label names it.
    const same =
      real.find(
        (d) => d.groupId && d.groupId === alias.groupId && d.label && alias.label.includes(d.label),
      ) ?? real.find((d) => d.label && alias.label.endsWith(d.label));
    if (same) return same.deviceId;
  }
  return real[0]?.deviceId ?? null;
}

export interface PinSettings {
  audioInputId: string;
  gameMicPinned: boolean;
  gameMicPinnedFrom: string;
  gameMicPinnedTo: string;
}

/** The settings change that pins the capture to `to`, remembering what was chosen before. */
export function pinPatch(s: PinSettings, to: string): Partial<PinSettings> {
  if (s.gameMicPinned) return s.audioInputId === s.gameMicPinnedTo ? {} : { audioInputId: s.gameMicPinnedTo };
  return { audioInputId: to, gameMicPinned: true, gameMicPinnedFrom: s.audioInputId, gameMicPinnedTo: to };
}

/**
 * The settings change that releases the pin: the earlier choice comes back unless the user has
 * picked another microphone since.
 */
export function unpinPatch(s: PinSettings): Partial<PinSettings> {
  if (!s.gameMicPinned) return {};
  const patch: Partial<PinSettings> = { gameMicPinned: false, gameMicPinnedFrom: '', gameMicPinnedTo: '' };
  if (s.audioInputId === s.gameMicPinnedTo) patch.audioInputId = s.gameMicPinnedFrom;
  return patch;
}
