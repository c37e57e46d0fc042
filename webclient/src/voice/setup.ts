// Wiring of the voice mesh, the microphone chain and the virtual-microphone route for the app.
// The gateway, REST client, settings store and permission checks are handed in by the caller.

import { bundledAssets } from '../audio/assets';
import { pageDfnHealth } from '../audio/chain';
import { browserMeter, browserPlayer, MicTestModel } from '../audio/micTest';
import { MicrophoneSession, webCapabilities } from '../audio/microphone';
import type { OutputDevice } from '../audio/virtualMicTarget';
import { canChooseContextOutput } from '../audio/virtualMic';
import { VirtualMicManager } from '../audio/virtualMicManager';
import { browserCheckDeps, type CheckDeps } from './connectionCheck';
import { DEFAULT_STUN } from './iceConfig';
import { VoiceMesh, type MeshDeps } from './mesh';
import type { SettingsAccess } from './ports';
import { useVoiceStore } from './store';

export interface VoiceSystem {
  mesh: VoiceMesh;
  virtualMic: VirtualMicManager;
  check: CheckDeps;
  /** A microphone test of its own capture and chain, for the voice settings page. */
  micTest(): MicTestModel;
  /** The audio outputs (for the virtual-microphone choice). */
  listOutputs(): Promise<OutputDevice[]>;
  /** A setting of the virtual-microphone route changed. */
  refreshRoute(): void;
  /** Soundpad: into the call (when in a room) and into the virtual microphone. */
  playSound(buffer: AudioBuffer, volume: number): void;
  dispose(): void;
}

/** The voice system of the main window with its settings access, as the screens reach it. */
export interface VoiceWiring {
  system: VoiceSystem;
  /** The room and call sounds. */
  sounds: { play(sound: 'ring' | 'ringback' | 'join' | 'leave' | 'none'): void };
  settings: SettingsAccess;
  displayName: (userId: string) => string;
  dispose(): void;
}

export type VoiceSystemDeps = Omit<MeshDeps, 'store' | 'microphone'> & { gatewayStatus: () => string };

export function createVoiceSystem(deps: VoiceSystemDeps): VoiceSystem {
  const report = deps.report;
  const env = {
    assets: bundledAssets,
    dfn: pageDfnHealth,
    worklets: typeof AudioWorkletNode !== 'undefined',
    onStatus: (denoise: ReturnType<typeof useVoiceStore.getState>['denoise']) =>
      useVoiceStore.setState({ denoise }),
    report,
  };
  const capabilities = () => webCapabilities(pageDfnHealth, bundledAssets.dfnBundled);
  const newMic = () => new MicrophoneSession({ env, capabilities });
  const listDevices = async (): Promise<OutputDevice[]> =>
    (await navigator.mediaDevices.enumerateDevices()).map((d) => ({
      deviceId: d.deviceId,
      label: d.label,
      kind: d.kind,
    }));
  const virtualMic = new VirtualMicManager({
    listDevices,
    canChooseOutput: canChooseContextOutput,
    capabilities,
    createCapture: newMic,
    report,
  });
  const mesh = new VoiceMesh({
    ...deps,
    store: useVoiceStore,
    microphone: newMic,
    onOutgoingStream: (s) => {
      virtualMic.setRoomStream(s);
      deps.onOutgoingStream?.(s);
    },
    onGate: (open) => {
      virtualMic.setOpen(open);
      deps.onGate?.(open);
    },
  });
  const refreshRoute = () => void virtualMic.refresh({ ...deps.settings() });
  navigator.mediaDevices?.addEventListener?.('devicechange', refreshRoute);
  refreshRoute();
  const stun = deps.settings().stunServers ?? DEFAULT_STUN;
  const check = browserCheckDeps({
    apiBase: deps.api.baseUrl,
    gatewayStatus: deps.gatewayStatus,
    stunServers: stun,
    forcedRelayList: async () => {
      await mesh.relays.refresh(true);
      return mesh.relays.current();
    },
  });
  return {
    mesh,
    virtualMic,
    check,
    micTest: () =>
      new MicTestModel({
        createMic: newMic,
        settings: () => ({ ...deps.settings() }),
        meter: browserMeter,
        player: browserPlayer,
        report,
      }),
    listOutputs: listDevices,
    refreshRoute,
    playSound(buffer, volume) {
      mesh.playSound(buffer, volume);
      virtualMic.play(buffer, volume);
    },
    dispose() {
      navigator.mediaDevices?.removeEventListener?.('devicechange', refreshRoute);
      mesh.dispose();
      virtualMic.dispose();
    },
  };
}
