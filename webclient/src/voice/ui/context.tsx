// What the voice screens need from the app: the mesh, and read/write access to the settings store.

import { createContext, useContext } from 'react';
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
}

export const VoiceUiContext = createContext<VoiceUi | null>(null);

export function useVoiceUi(): VoiceUi {
  const v = useContext(VoiceUiContext);
  if (!v) throw new Error('VoiceUiContext is not provided');
  return v;
}
