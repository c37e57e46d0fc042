// The local assistant's status for every panel, the background start after sign-in and the polling
// while the bridge starts.
import { create } from 'zustand';

import type { NativeBridge } from '../native/bridge';
import { type AssistantStatus, isDetected, probeAssistant } from './localAssistant';
import type { AssistantSettings as AssistantSettingsSlice } from './settings';

export const BACKGROUND_START_DELAY_MS = 12_000;
export const STARTING_POLL_MS = 2_000;
export const ASK_ENABLED_KEY = 'ct-corvin-ask';

/** The assistant's slice of the settings as the panels read it (any field may be missing). */
export type AssistantSettings = Partial<AssistantSettingsSlice>;

interface AssistantStore {
  status: AssistantStatus;
  detected: boolean;
  setStatus: (status: AssistantStatus) => void;
}

export const useAssistantStore = create<AssistantStore>((set) => ({
  status: { state: 'unavailable' },
  detected: false,
  setStatus: (status) => set({ status, detected: isDetected(status) }),
}));

export function agentDirOf(settings: AssistantSettings): string {
  return settings.corvinAgentPath?.trim() || 'C:\\local_agent';
}

export async function refreshStatus(
  bridge: NativeBridge | null,
  settings: AssistantSettings,
  start = false,
): Promise<AssistantStatus> {
  const status = await probeAssistant(bridge, agentDirOf(settings), start);
  useAssistantStore.getState().setStatus(status);
  return status;
}

export interface BackgroundStartDeps {
  bridge: NativeBridge | null;
  settings: () => AssistantSettings;
  storage?: Pick<Storage, 'getItem'>;
}

// Once per page load, as soon as the user is signed in: probe, and start the bridge 12 s later when
// the assistant is enabled, local and allowed to start by itself. Returns a disposer for the timer.
let backgroundStarted = false;
export function startInBackground(deps: BackgroundStartDeps): () => void {
  if (backgroundStarted) return () => undefined;
  backgroundStarted = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let disposed = false;
  void refreshStatus(deps.bridge, deps.settings()).then(() => {
    if (disposed || !deps.bridge) return;
    const settings = deps.settings();
    const enabled = (deps.storage ?? localStorage).getItem(ASK_ENABLED_KEY) !== '0';
    if (!enabled || (settings.aiMode ?? 'server') !== 'local' || settings.corvinAutostart === false) return;
    timer = setTimeout(() => {
      void refreshStatus(deps.bridge, deps.settings(), true);
    }, BACKGROUND_START_DELAY_MS);
  });
  return () => {
    disposed = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}

// For tests: a new page load.
export function resetBackgroundStartForTests(): void {
  backgroundStarted = false;
}

// While the status is "starting", an open panel asks again every 2 s. Returns the disposer.
export function pollWhileStarting(
  bridge: NativeBridge | null,
  settings: () => AssistantSettings,
): () => void {
  const timer = setInterval(() => {
    if (useAssistantStore.getState().status.state !== 'starting') return;
    void refreshStatus(bridge, settings());
  }, STARTING_POLL_MS);
  return () => clearInterval(timer);
}
