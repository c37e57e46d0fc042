import { useSyncExternalStore } from 'react';
import type { VoiceSettings } from '../ports';
import { useVoiceUi } from './context';

export function useVoiceSettings(): VoiceSettings {
  const { settings } = useVoiceUi();
  return useSyncExternalStore(settings.subscribe, settings.get, settings.get);
}
