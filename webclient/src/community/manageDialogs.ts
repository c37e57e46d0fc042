// The one server management dialog or channel menu open at a time.
import { createStore } from 'zustand/vanilla';

export type SettingsTab = 'overview' | 'roles' | 'members' | 'bans' | 'invites';

export type ManageDialog =
  | { kind: 'settings'; guildId: string; tab?: SettingsTab }
  | { kind: 'create-channel'; guildId: string; type: 'text' | 'voice' }
  | { kind: 'rename-channel'; guildId: string; channelId: string }
  | { kind: 'delete-channel'; guildId: string; channelId: string }
  | { kind: 'channel-permissions'; guildId: string; channelId: string }
  | { kind: 'channel-menu'; guildId: string; channelId: string; x: number; y: number }
  | { kind: 'leave'; guildId: string }
  | { kind: 'delete-guild'; guildId: string };

export const manageDialogs = createStore<{ open: ManageDialog | null }>()(() => ({ open: null }));

export function openManage(d: ManageDialog): void {
  manageDialogs.setState({ open: d });
}

export function closeManage(): void {
  manageDialogs.setState({ open: null });
}
