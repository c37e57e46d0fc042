// Notification levels, sounds and the user's server folders.
import type { SettingsSlice } from '../core/settings';

export type NotifyLevel = 'all' | 'mentions' | 'none';

export interface GuildFolder {
  id: string;
  name: string;
  guildIds: string[];
}

export interface CommunitySettings {
  desktopNotifications: boolean;
  mentionSound: boolean;
  messageVolume: number;
  callVolume: number;
  mediaVolume: number;
  guildNotify: Record<string, NotifyLevel>;
  channelNotify: Record<string, NotifyLevel>;
  dndUntil: number;
  soundsMuted: boolean;
  guildFolders: GuildFolder[];
}

export const communitySettings: SettingsSlice<CommunitySettings> = {
  defaults: () => ({
    desktopNotifications: true,
    mentionSound: true,
    messageVolume: 0.8,
    callVolume: 0.8,
    mediaVolume: 1,
    guildNotify: {},
    channelNotify: {},
    dndUntil: 0,
    soundsMuted: false,
    guildFolders: [],
  }),
};
