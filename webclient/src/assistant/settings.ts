import type { SettingsSlice } from '../core/settings';

export interface AssistantSettings {
  corvinAgentPath: string;
  aiMode?: 'local' | 'server';
  /** Start the assistant in the background after sign-in. */
  corvinAutostart?: boolean;
}

export const assistantSettings: SettingsSlice<AssistantSettings> = {
  defaults: () => ({ corvinAgentPath: 'C:\\local_agent' }),
};
