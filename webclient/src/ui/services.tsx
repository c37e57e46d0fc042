// The long-lived objects the screens reach, handed in by the start-up code through one provider.
import type { OverlaySystem } from '../overlay/setup';
import type { UpdateModel } from '../native/updates/updateModel';
import { createContext, useContext, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Auth } from '../auth/auth';
import type { ApiClient } from '../api/client';
import type { SessionStore } from '../api/session';
import type { CommunityStore } from '../community/store';
import { offlineChatService, type ChatService } from '../chat/service';
import { createChatStore, type ChatStore } from '../chat/store';
import type { GatewayLink } from '../gateway/link';
import type { DeploymentConfig } from '../core/config';
import type { SettingsState } from '../core/settings';
import type { KeyValueStore } from '../core/storage';
import type { DesktopIntegration } from '../native/desktop';
import type { GameMicUi } from '../native/gamemic/ui/GameMicSection';
import type { SnapshotCache } from '../perms/cache';
import type { SoundpadSystem } from '../soundpad/setup';
import type { VoiceWiring } from '../voice/setup';
import type { ShareSystem } from '../share/setup';
import type { CallWiring } from '../calls/wiring';
import type { LanSystem } from '../lan/setup';

export interface LinkHandler {
  handle(text: string): boolean;
  /** Joins by an invite code; answers the error text when the join failed (`quiet`: no notice). */
  joinInvite(code: string, opts?: { quiet?: boolean }): Promise<string | null>;
  joinPending(): Promise<void>;
  /** A QR sign-in link opened while signed in, waiting for the approval dialog. */
  pendingQr: StoreApi<{ id: string | null }>;
}

/** The text chat of the signed-in session; the session swaps in its engine and store at sign-in. */
export interface Messaging {
  service: ChatService;
  store: ChatStore;
}
export type MessagingHolder = StoreApi<Messaging>;

/** Inert until a session installs its own: nothing to read, every action refused. */
export const createMessaging = (): MessagingHolder =>
  createStore<Messaging>()(() => ({ service: offlineChatService, store: createChatStore() }));

export interface Services {
  cfg: DeploymentConfig;
  storage: KeyValueStore;
  settings: StoreApi<SettingsState>;
  session: SessionStore;
  client: ApiClient;
  auth: Auth;
  chat: CommunityStore;
  snapshots: SnapshotCache;
  gateway: GatewayLink;
  links: LinkHandler;
  /** Absent in windows and tests that show no text chat. */
  messaging?: MessagingHolder;
}

/** What only the main window runs: the voice system, the soundpad and the desktop features. */
export interface MainWindow {
  voice: VoiceWiring;
  /** Direct calls; `calls.startCall(userId)` is the member card's call action. */
  calls: CallWiring;
  soundpad: SoundpadSystem;
  desktop: Promise<DesktopIntegration>;
  share: ShareSystem;
  /** the game-microphone switch and the virtual-cable installation */
  gameMic?: GameMicUi;
  /** LAN rooms of voice channels. */
  lan: LanSystem;
  /** The update flow; null outside the desktop program. */
  updates?: Promise<UpdateModel | null>;
  /** The voice and pointer overlays. */
  overlays?: Promise<OverlaySystem>;
}

export interface AppServices extends Services {
  /** Null in windows that run no voice (and in tests of screens that need none). */
  main: MainWindow | null;
}

const ServicesContext = createContext<AppServices | null>(null);

export function ServicesProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

export function useServices(): AppServices {
  const s = useContext(ServicesContext);
  if (!s) throw new Error('ServicesProvider is missing');
  return s;
}

const signedOut = createMessaging();

/** The chat service and store the screens use (an inert pair when none was provided). */
export function useMessaging(): Messaging {
  return useStore(useServices().messaging ?? signedOut);
}
