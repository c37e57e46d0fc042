import type { SettingsSlice } from '../core/settings';

export interface AssistantSettings {
  corvinAgentPath: string;
  aiMode?: 'local' | 'server';
}

export const assistantSettings: SettingsSlice<AssistantSettings> = {
  defaults: () => ({ corvinAgentPath: 'C:\\local_agent' }),
};
