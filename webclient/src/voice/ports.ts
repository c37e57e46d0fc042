// What the voice mesh needs from the rest of the client. The gateway, the REST client, the settings
// store and the permission checks live in their own folders; the app wires them in through these
// small interfaces so that the mesh can be driven by fakes in tests.
import type { AudioSettings } from '../audio/settings';
import type { HotkeySettings } from '../native/hotkeys/settings';
import type { VoiceRoomSettings } from './settings';
import { SPEAK_THRESHOLD } from './speaking';

/** Sends one client-to-server gateway dispatch. Throws while the gateway is offline. */
export interface SignalingTransport {
  send(t: string, d: Record<string, unknown>): void;
}

/** The one request function of the REST client, for GET only (relay list, readiness probe). */
export interface ApiClient {
  get<T = unknown>(path: string): Promise<T>;
  /** Base URL of the API, for the connection check and the STUN fall-back host. */
  readonly baseUrl: string;
}

/** The settings the voice mesh and the microphone chain read (a snapshot of the settings store). */
export type VoiceSettings = Pick<
  VoiceRoomSettings,
  'audioInputId' | 'audioOutputId' | 'userVolumes' | 'turnUrls' | 'turnUsername' | 'turnCredential'
> &
  Pick<
    AudioSettings,
    | 'echoCancellation'
    | 'autoGainControl'
    | 'noiseSuppression'
    | 'rnnoise'
    | 'noiseGate'
    | 'nsStrength'
    | 'inputGain'
    | 'voiceFx'
    | 'virtualMicId'
    | 'virtualMicChosen'
    | 'vadThreshold'
  > &
  Pick<HotkeySettings, 'pttEnabled' | 'pttKey'> & {
    /** From the deployment, not the user. */
    stunServers?: string[];
  };

export const defaultVoiceSettings: VoiceSettings = {
  audioInputId: '',
  audioOutputId: '',
  echoCancellation: true,
  autoGainControl: true,
  noiseSuppression: true,
  rnnoise: false,
  noiseGate: false,
  nsStrength: 70,
  inputGain: 1,
  voiceFx: 'off',
  pttEnabled: false,
  pttKey: '',
  virtualMicId: 'auto',
  virtualMicChosen: false,
  vadThreshold: SPEAK_THRESHOLD,
  userVolumes: {},
  turnUrls: '',
  turnUsername: '',
  turnCredential: '',
};

/** Read/write access to the voice settings, for the voice screens. */
export interface SettingsAccess {
  get(): VoiceSettings;
  update(patch: Partial<VoiceSettings>): void;
  subscribe(listener: () => void): () => void;
}

/** Refuses a join with a message (time-out, missing CONNECT right), or allows it with null. */
export type JoinGuard = (roomId: string) => string | null;

/** Hooks into the desktop host (push-to-talk and voice hotkeys); no-ops elsewhere. */
export interface VoiceHostHooks {
  armPushToTalk?(): void;
  disarmPushToTalk?(): void;
  /** The message mesh wants to know who speaks. */
  onSelfSpeaking?(speaking: boolean): void;
}

/** Where the client runs and how the network looks; read when deciding on lossy mode. */
export interface NetworkInfo {
  phoneApp: boolean;
  /** navigator.connection.type, when known */
  type?: string;
  /** navigator.connection.effectiveType, when known */
  effectiveType?: string;
}
