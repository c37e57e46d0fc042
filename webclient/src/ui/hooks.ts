import { useStore } from 'zustand';
import type { SessionState } from '../api/session';
import type { SettingsState } from '../core/settings';
import type { CommunityState } from '../community/store';
import { connectionStore, type ConnectionView } from '../gateway/status';
import { useServices } from './services';

export { useServices };
export const useChat = <T>(sel: (s: CommunityState) => T): T => useStore(useServices().chat, sel);
export const useSession = <T>(sel: (s: SessionState) => T): T => useStore(useServices().session, sel);
export const useSettings = <T>(sel: (s: SettingsState) => T): T => useStore(useServices().settings, sel);
export const useConnection = <T>(sel: (s: ConnectionView) => T): T => useStore(connectionStore, sel);
