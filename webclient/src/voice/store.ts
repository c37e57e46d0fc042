// The voice state the interface reads. Only the mesh and the microphone session write it.

import { create } from 'zustand';
import type { DenoiseStatus } from '../audio/plan';

export type PeerPath = 'direct' | 'turn' | 'failed';

export interface PeerStats {
  rttMs: number | null;
  jitterMs: number | null;
  path: 'direct' | 'turn' | null;
  lossPct: number;
  e2eMs: number;
}

export interface VoiceState {
  channelId: string | null;
  channelName: string | null;
  muted: boolean;
  deafened: boolean;
  /** A moderator muted the user in this server's voice: the microphone stays off until lifted. */
  serverMuted: boolean;
  /** A moderator deafened the user: no sound plays and the microphone stays off until lifted. */
  serverDeafened: boolean;
  joining: boolean;
  error: string | null;
  speaking: Record<string, boolean>;
  peers: Record<string, RTCPeerConnectionState>;
  selfSpeaking: boolean;
  sharing: boolean;
  camera: boolean;
  remoteMedia: Record<string, { screen: string | null; camera: string | null }>;
  notice: string | null;
  permBlocked: boolean;
  paths: Record<string, PeerPath>;
  pttDown: boolean;
  reconnecting: boolean;
  stats: Record<string, PeerStats>;
  localMutes: Record<string, boolean>;
  denoise: DenoiseStatus;
}

export const initialVoiceState: VoiceState = {
  channelId: null,
  channelName: null,
  muted: false,
  deafened: false,
  serverMuted: false,
  serverDeafened: false,
  joining: false,
  error: null,
  speaking: {},
  peers: {},
  selfSpeaking: false,
  sharing: false,
  camera: false,
  remoteMedia: {},
  notice: null,
  permBlocked: false,
  paths: {},
  pttDown: false,
  reconnecting: false,
  stats: {},
  localMutes: {},
  denoise: { rnnoise: false, gate: false, dsp: false, dfn: false, fallback: '' },
};

export const useVoiceStore = create<VoiceState>()(() => ({ ...initialVoiceState }));

export type VoiceStore = typeof useVoiceStore;

/** Shallow update of one map field. */
export function setIn<K extends 'speaking' | 'peers' | 'paths' | 'stats' | 'remoteMedia' | 'localMutes'>(
  store: VoiceStore,
  key: K,
  id: string,
  value: VoiceState[K][string] | undefined,
): void {
  store.setState((s) => {
    const next = { ...s[key] } as Record<string, unknown>;
    if (value === undefined) delete next[id];
    else next[id] = value;
    return { [key]: next } as Partial<VoiceState>;
  });
}
