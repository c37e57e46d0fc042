// Devices, relays and per-user playback of the voice room.
import { hostOf, isRetired } from '../api/servers';
import type { DeploymentConfig } from '../core/config';
import { clampVolume, type SettingsSlice } from '../core/settings';

export interface VoiceRoomSettings {
  turnUrls: string;
  turnUsername: string;
  turnCredential: string;
  audioInputId: string;
  audioOutputId: string;
  videoInputId: string;
  mirrorSelfPreview: boolean;
  userVolumes: Record<string, number>;
  localMutes: Record<string, boolean>;
  streamMutes: Record<string, boolean>;
}

/** Points a relay address at the current relay host when it names a retired server. */
export function repairTurnUrl(entry: string, cfg: DeploymentConfig): string {
  const m = /^(turns?|stuns?):(\[[^\]]+\]|[^:?]+)(?::(\d+))?(\?.*)?$/i.exec(entry.trim());
  if (!m) return entry;
  const [, scheme, host, port, query] = m;
  if (!isRetired(`http://${host}`, cfg)) return entry;
  const secure = /s$/i.test(scheme!);
  const newHost = secure ? hostOf(cfg.apiBase) || cfg.relayHost : cfg.relayHost;
  return `${scheme}:${newHost}:${port ?? '3478'}${query ?? ''}`;
}

export function clampVolumes(input: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (!input || typeof input !== 'object') return out;
  for (const [k, v] of Object.entries(input as Record<string, unknown>)) {
    if (typeof v === 'number' && Number.isFinite(v)) out[k] = clampVolume(v);
  }
  return out;
}

export const voiceRoomSettings: SettingsSlice<VoiceRoomSettings> = {
  defaults: () => ({
    turnUrls: '',
    turnUsername: '',
    turnCredential: '',
    audioInputId: '',
    audioOutputId: '',
    videoInputId: '',
    mirrorSelfPreview: true,
    userVolumes: {},
    localMutes: {},
    streamMutes: {},
  }),
  repair(out, cfg) {
    if (typeof out.turnUrls === 'string' && out.turnUrls.trim()) {
      const parts = out.turnUrls.split(/[\s,;]+/).filter(Boolean);
      const fixed = parts.map((p) => repairTurnUrl(p, cfg));
      if (fixed.some((p, i) => p !== parts[i])) out.turnUrls = fixed.join(', ');
    }
    if ('userVolumes' in out) out.userVolumes = clampVolumes(out.userVolumes);
  },
};
