import { useStore } from 'zustand';
import { getServices } from '../boot/app';
import type { SettingsState } from '../boot/settings';
import type { SessionState } from '../api/session';
import type { ChatStoreState } from '../gateway/chat';
import { connectionStore, type ConnectionView } from '../gateway/status';

export const useServices = getServices;
export const useChat = <T>(sel: (s: ChatStoreState) => T): T => useStore(getServices().chat, sel);
export const useSession = <T>(sel: (s: SessionState) => T): T => useStore(getServices().session, sel);
export const useSettings = <T>(sel: (s: SettingsState) => T): T => useStore(getServices().settings, sel);
export const useConnection = <T>(sel: (s: ConnectionView) => T): T => useStore(connectionStore, sel);
