// The main window's side of the voice overlay: it turns the voice store into the overlay's picture,
// publishes it, and opens, places and toggles the overlay window from the user's settings and hotkey.
// Every window call is caught: an overlay that cannot open never disturbs the call.
import type { SecondaryWindowOptions } from '../native/desktop_bridge';
import { errorText, type GlobalShortcuts } from '../native/hotkeys/deps';
import { displayHotkey, toAccelerator } from '../native/hotkeys/hotkeyString';
import { clickThroughWindow, OverlayPublisher, type Clock, type EventPort } from './link';
import {
  buildOverlayState,
  overlayHint,
  overlayPosition,
  OVERLAY_HEIGHT,
  OVERLAY_WIDTH,
  type OverlayCorner,
  type OverlayState,
  type Rect,
} from './state';

export const OVERLAY_LABEL = 'overlay';
export const HINT_MS = 6000;
export const FULLSCREEN_HINT_KEY = 'ct-overlay-fullscreen-hint';
export const FULLSCREEN_HINT =
  'Оверлей не виден поверх игр в эксклюзивном полноэкранном режиме — переключите игру в оконный режим без рамки.';

export const overlayWindowOptions = clickThroughWindow(
  'index.html#overlay',
  'Corvin Tide overlay',
  OVERLAY_WIDTH,
  OVERLAY_HEIGHT,
);

// What the controller needs of the desktop shell's secondary windows.
export interface OverlayWindows {
  createWindow(label: string, options: SecondaryWindowOptions): Promise<void>;
  findWindow(label: string): Promise<boolean>;
  closeWindow(label: string): Promise<void>;
  setWindowPosition(label: string, x: number, y: number): Promise<void>;
  showWindow(label: string): Promise<void>;
  hideWindow(label: string): Promise<void>;
}

export interface OverlaySettings {
  overlayEnabled: boolean;
  overlayHotkey: string;
  overlayCorner: OverlayCorner;
}

export interface Source<S> {
  getState(): S;
  subscribe(listener: (next: S, prev: S) => void): () => void;
}

// The call as the overlay shows it: the voice store's own fields plus the other members' states.
export interface OverlayVoice {
  channelId: string | null;
  channelName: string | null;
  muted: boolean;
  deafened: boolean;
  selfSpeaking: boolean;
  speaking: Record<string, boolean>;
  peers: Record<string, unknown>;
}

export interface MemberState {
  muted: boolean;
  deafened: boolean;
}

export interface OverlayControllerDeps {
  // null outside the desktop program: the overlay is a browser pop-up there.
  windows: OverlayWindows | null;
  openPopup?: () => void;
  port: EventPort;
  clock: Clock;
  settings: Source<OverlaySettings>;
  voice: Source<OverlayVoice>;
  selfId: () => string | null;
  displayName: (userId: string) => string | undefined;
  memberStates: () => Record<string, MemberState | undefined>;
  // Other sources of member facts (names, server states): a change there republishes.
  onMembersChanged?: (listener: () => void) => () => void;
  shortcuts: GlobalShortcuts;
  // The monitor the overlay goes on: the one under the cursor, else the primary, else the current.
  monitor: () => Rect;
  notify: (text: string) => void;
  // The one-time full-screen hint's flag.
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  // A known game started (the games activity feed).
  onGameStarted: (listener: (game: string) => void) => () => void;
}

export class OverlayController {
  private readonly publisher: OverlayPublisher;
  private readonly disposers: (() => void)[] = [];
  private shown = false;
  private created = false;
  private hint: string | null = null;
  private hintTimer: unknown = null;
  private registered: string | null = null;
  // Window calls run one after another, so a quick double toggle cannot interleave create and show.
  private queue: Promise<void> = Promise.resolve();
  // Hotkey re-arms likewise run one at a time.
  private arming: Promise<void> = Promise.resolve();
  private attempted: string | null = null;

  constructor(private readonly d: OverlayControllerDeps) {
    this.publisher = new OverlayPublisher(d.port, () => this.snapshot(), d.clock);
    this.disposers.push(
      d.voice.subscribe((next, prev) => {
        if (voiceChanged(next, prev)) this.publisher.changed();
      }),
      d.settings.subscribe((next, prev) => {
        if (next.overlayCorner !== prev.overlayCorner) {
          this.publisher.changed();
          if (this.shown) this.run(() => this.place());
        }
        if (next.overlayHotkey !== prev.overlayHotkey || next.overlayEnabled !== prev.overlayEnabled)
          void this.armHotkey();
        if (!next.overlayEnabled && prev.overlayEnabled && this.shown) this.hide();
      }),
      d.onGameStarted(() => this.gameStarted()),
    );
    if (d.onMembersChanged) this.disposers.push(d.onMembersChanged(() => this.publisher.changed()));
    void this.armHotkey();
  }

  get visible(): boolean {
    return this.shown;
  }

  // Signed out there is no user to show, and no call.
  snapshot(): OverlayState | null {
    const self = this.d.selfId();
    if (!self) return null;
    const v = this.d.voice.getState();
    const inRoom = v.channelId !== null;
    const memberIds = inRoom ? [self, ...Object.keys(v.peers)] : [self];
    const states = this.d.memberStates();
    const names: Record<string, string | undefined> = {};
    const muted: Record<string, boolean> = {};
    const deafened: Record<string, boolean> = {};
    for (const id of memberIds) {
      names[id] = this.d.displayName(id);
      muted[id] = id === self ? v.muted : !!states[id]?.muted;
      deafened[id] = id === self ? v.deafened : !!states[id]?.deafened;
    }
    return buildOverlayState({
      selfId: self,
      channelName: inRoom ? v.channelName : null,
      memberIds,
      speaking: { ...v.speaking, [self]: inRoom && v.selfSpeaking },
      muted,
      deafened,
      names,
      corner: this.d.settings.getState().overlayCorner,
      now: this.d.clock.now(),
      hint: this.hint ?? undefined,
    });
  }

  toggle(): void {
    if (this.shown) this.hide();
    else this.show();
  }

  show(): void {
    if (!this.d.settings.getState().overlayEnabled) return;
    this.shown = true;
    this.setHint(overlayHint(this.d.voice.getState().channelId !== null, this.hotkeyText()));
    const windows = this.d.windows;
    if (!windows) {
      this.d.openPopup?.();
      return;
    }
    this.run(async () => {
      if (!this.created || !(await windows.findWindow(OVERLAY_LABEL))) {
        await windows.createWindow(OVERLAY_LABEL, overlayWindowOptions);
        this.created = true;
      }
      // Hidden again before the window was ready: it stays hidden.
      if (!this.shown) return;
      await this.place();
      await windows.showWindow(OVERLAY_LABEL);
    });
  }

  hide(): void {
    this.shown = false;
    this.setHint(null);
    const windows = this.d.windows;
    if (windows)
      this.run(async () => {
        if (this.created && !this.shown) await windows.hideWindow(OVERLAY_LABEL);
      });
  }

  // Resolves once every window call issued so far has run.
  settled(): Promise<void> {
    return this.queue;
  }

  dispose(): void {
    this.disposers.forEach((d) => d());
    this.publisher.dispose();
    if (this.hintTimer !== null) this.d.clock.clearTimeout(this.hintTimer);
    const held = this.registered;
    this.registered = null;
    if (held) void this.d.shortcuts.unregister(held).catch(() => undefined);
    const windows = this.d.windows;
    if (windows)
      this.run(async () => {
        if (this.created) await windows.closeWindow(OVERLAY_LABEL);
        this.created = false;
      });
  }

  private hotkeyText(): string {
    return displayHotkey(this.d.settings.getState().overlayHotkey);
  }

  private async place(): Promise<void> {
    const at = overlayPosition(this.d.monitor(), this.d.settings.getState().overlayCorner);
    await this.d.windows?.setWindowPosition(OVERLAY_LABEL, at.x, at.y);
  }

  private run(step: () => Promise<void>): void {
    this.queue = this.queue.then(step).catch((e: unknown) => {
      this.d.notify(`Оверлей недоступен: ${errorText(e)}`);
    });
  }

  private setHint(text: string | null): void {
    if (this.hintTimer !== null) this.d.clock.clearTimeout(this.hintTimer);
    this.hintTimer = null;
    this.hint = text;
    if (text)
      this.hintTimer = this.d.clock.setTimeout(() => {
        this.hintTimer = null;
        this.hint = null;
        this.publisher.publishNow();
      }, HINT_MS);
    this.publisher.publishNow();
  }

  private gameStarted(): void {
    if (!this.d.settings.getState().overlayEnabled) return;
    try {
      if (this.d.storage.getItem(FULLSCREEN_HINT_KEY)) return;
      this.d.storage.setItem(FULLSCREEN_HINT_KEY, '1');
    } catch {
      // Without storage the hint may come again next time; it still shows now.
    }
    this.d.notify(FULLSCREEN_HINT);
  }

  // The hotkey follows the settings: the old registration goes before the new one is made.
  private armHotkey(): Promise<void> {
    const step = async () => {
      const s = this.d.settings.getState();
      const wanted = s.overlayEnabled ? toAccelerator(s.overlayHotkey) : null;
      // Arms queued behind each other see the same settings: only the first acts on them.
      const attempt = s.overlayEnabled ? s.overlayHotkey : null;
      if (attempt === this.attempted) return;
      this.attempted = attempt;
      if (wanted === this.registered) return;
      if (this.registered) {
        const old = this.registered;
        this.registered = null;
        await this.d.shortcuts.unregister(old).catch(() => undefined);
      }
      if (!s.overlayEnabled) return;
      if (!wanted) {
        this.d.notify(`Клавиша оверлея недоступна: ${displayHotkey(s.overlayHotkey)}`);
        return;
      }
      try {
        await this.d.shortcuts.register(wanted, (state) => {
          if (state === 'Pressed') this.toggle();
        });
        this.registered = wanted;
      } catch (e) {
        this.d.notify(`Клавиша оверлея недоступна: ${errorText(e)}`);
      }
    };
    this.arming = this.arming.then(step, step);
    return this.arming;
  }
}

function voiceChanged(a: OverlayVoice, b: OverlayVoice): boolean {
  return (
    a.channelId !== b.channelId ||
    a.channelName !== b.channelName ||
    a.muted !== b.muted ||
    a.deafened !== b.deafened ||
    a.selfSpeaking !== b.selfSpeaking ||
    a.speaking !== b.speaking ||
    a.peers !== b.peers
  );
}
