// What the voice screens need from the app: the mesh, and read/write access to the settings store.

import { createContext, useContext } from 'react';
import type { MicTestModel } from '../../audio/micTest';
import type { OutputDevice } from '../../audio/virtualMicTarget';
import type { GameMicUi } from '../../native/gamemic/ui/GameMicSection';
import type { CheckDeps } from '../connectionCheck';
import type { VoiceMesh } from '../mesh';
import type { SettingsAccess } from '../ports';

export type { SettingsAccess };

export interface VoiceUi {
  mesh: Pick<
    VoiceMesh,
    'join' | 'leave' | 'setMuted' | 'setDeafened' | 'setLocalMute' | 'reapplyPlayback' | 'settingsChanged'
  >;
  settings: SettingsAccess;
  check?: CheckDeps;
  displayName?: (userId: string) => string;
  /** a picture for the member's avatar, when one is known */
  avatarOf?: (userId: string) => string | null;
  /** the microphone test of the voice settings page (absent where no microphone can be opened) */
  micTest?: () => MicTestModel;
  /** audio outputs for the virtual-microphone choice */
  listOutputs?: () => Promise<OutputDevice[]>;
  /** the game-microphone switch and the cable installation (main window only) */
  gameMic?: GameMicUi;
}

export const VoiceUiContext = createContext<VoiceUi | null>(null);

export function useVoiceUi(): VoiceUi {
  const v = useContext(VoiceUiContext);
  if (!v) throw new Error('VoiceUiContext is not provided');
  return v;
}
