// The overlays of the main window, bound to the page's real stores: the voice overlay follows the
// voice store, the people's states in the community store and the overlay settings; the pointer
// overlay follows the user's own share.
import type { StoreApi } from 'zustand/vanilla';
import type { CommunityStore } from '../community/store';
import type { SettingsState } from '../core/settings';
import type { DesktopBridge } from '../native/desktop_bridge';
import { useGameStore } from '../native/games/store';
import { ShellGlobalShortcuts } from '../native/globalShortcuts';
import { noGlobalShortcuts } from '../native/desktop';
import type { ShareStore } from '../share/store';
import type { VoiceStore } from '../voice/store';
import { OverlayController, type MemberState } from './controller';
import type { Clock } from './link';
import { PointerOverlay, isSourceRect, type SharedSource, type SourceRect } from './pointers';
import { overlayPort } from './port';
import { OVERLAY_HEIGHT, OVERLAY_WIDTH, type Rect } from './state';

export interface OverlaySystemDeps {
  bridge: DesktopBridge | null;
  settings: StoreApi<SettingsState>;
  voice: VoiceStore;
  chat: CommunityStore;
  share: ShareStore;
  selfId: () => string | null;
  displayName: (userId: string) => string;
  notify: (text: string) => void;
  report: (what: string, e: unknown) => void;
}

export interface OverlaySystem {
  overlay: OverlayController;
  // null outside the desktop program, which alone can lay a window over the shared screen
  pointers: PointerOverlay | null;
  dispose(): void;
}

const pageClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (h) => window.clearTimeout(h as number),
};

// The screen this page is on, in the physical pixels the host places windows in. The page cannot
// see the cursor's monitor, so the overlay opens on the main window's.
export function currentScreen(w: Window = window): Rect {
  const s = w.screen as Screen & { availLeft?: number; availTop?: number };
  const scale = w.devicePixelRatio || 1;
  return {
    x: Math.round((s.availLeft ?? 0) * scale),
    y: Math.round((s.availTop ?? 0) * scale),
    width: Math.round((s.availWidth || s.width) * scale),
    height: Math.round((s.availHeight || s.height) * scale),
  };
}

function memberStatesOf(chat: CommunityStore): Record<string, MemberState> {
  const out: Record<string, MemberState> = {};
  for (const v of Object.values(chat.getState().voiceStates ?? {}))
    out[v.user_id] = {
      muted: v.muted || v.server_muted,
      deafened: v.deafened || v.server_deafened === true,
    };
  return out;
}

function ownShare(share: ShareStore): SharedSource | null {
  const s = share.getState();
  if (!s.own) return null;
  const size = s.own.getVideoTracks()[0]?.getSettings?.();
  return {
    kind: s.kind ?? 'unknown',
    source: s.source ? { kind: s.source.kind, id: s.source.id } : null,
    trackSize: size?.width && size.height ? { width: size.width, height: size.height } : null,
  };
}

export function startOverlays(d: OverlaySystemDeps): OverlaySystem {
  const port = overlayPort();
  const bridge = d.bridge;
  const overlay = new OverlayController({
    windows: bridge,
    openPopup: () => {
      window.open(
        'index.html#overlay',
        'ct-overlay',
        `popup,width=${OVERLAY_WIDTH},height=${OVERLAY_HEIGHT}`,
      );
    },
    port,
    clock: pageClock,
    settings: d.settings,
    voice: d.voice,
    selfId: d.selfId,
    displayName: d.displayName,
    memberStates: () => memberStatesOf(d.chat),
    onMembersChanged: (listener) =>
      d.chat.subscribe((next, prev) => {
        if (next.voiceStates !== prev.voiceStates || next.members !== prev.members) listener();
      }),
    shortcuts: bridge ? new ShellGlobalShortcuts(bridge) : noGlobalShortcuts,
    monitor: () => currentScreen(),
    notify: d.notify,
    storage: window.localStorage,
    onGameStarted: (listener) =>
      useGameStore.subscribe((next, prev) => {
        if (next.game && next.game !== prev.game) listener(next.game);
      }),
  });
  const pointers = bridge
    ? new PointerOverlay({
        windows: bridge,
        port,
        clock: pageClock,
        selfId: d.selfId,
        displayName: d.displayName,
        share: () => ownShare(d.share),
        onShareChanged: (listener) =>
          d.share.subscribe((next, prev) => {
            if (next.own !== prev.own || next.source !== prev.source) listener();
          }),
        sourceRect: async (source): Promise<SourceRect | null> => {
          const r = await bridge.invoke<unknown>('capture_source_rect', source);
          return isSourceRect(r) ? { ...r, hidden: r.hidden === true } : null;
        },
        monitors: () => [currentScreen()],
        report: d.report,
      })
    : null;
  return {
    overlay,
    pointers,
    dispose() {
      overlay.dispose();
      pointers?.dispose();
      port.dispose();
    },
  };
}
