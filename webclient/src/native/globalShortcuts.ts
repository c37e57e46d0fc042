// The desktop shell's global shortcuts over the bridge: registrations are shell calls, presses come
// back as one event addressed to this window only. Each accelerator has at most one handler here;
// the host gives a window's registrations back when its page goes away.
import type { UnlistenFn } from './bridge';
import type { GlobalShortcuts, ShortcutState } from './hotkeys/deps';

export const SHORTCUT_EVENT = 'global-shortcut://trigger';

// What this needs of the desktop bridge: its shell calls and its events.
export interface ShellBridge {
  shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn>;
}

export function hasShell(bridge: unknown): bridge is ShellBridge {
  const b = bridge as Partial<ShellBridge> | null;
  return typeof b?.shell === 'function' && typeof b.listen === 'function';
}

// The host answers failures with a plain text; the adapters show `message`.
function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e));
}

export class ShellGlobalShortcuts implements GlobalShortcuts {
  private readonly handlers = new Map<string, (state: ShortcutState) => void>();
  private listening: Promise<UnlistenFn> | null = null;

  constructor(private readonly bridge: ShellBridge) {}

  private listenOnce(): Promise<UnlistenFn> {
    this.listening ??= this.bridge
      .listen<unknown>(SHORTCUT_EVENT, (payload) => this.deliver(payload))
      .catch((e: unknown) => {
        this.listening = null; // the next registration tries again
        throw asError(e);
      });
    return this.listening;
  }

  private deliver(payload: unknown): void {
    if (typeof payload !== 'object' || payload === null) return;
    const { shortcut, state } = payload as { shortcut?: unknown; state?: unknown };
    if (typeof shortcut !== 'string' || (state !== 'Pressed' && state !== 'Released')) return;
    const handler = this.handlers.get(shortcut);
    if (!handler) return;
    try {
      handler(state);
    } catch (err) {
      console.error('global shortcut handler failed', err);
    }
  }

  async register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void> {
    if (this.handlers.has(accelerator)) throw new Error(`${accelerator} already registered`);
    await this.listenOnce();
    // In place before the call, so a press right after the host registers it is not lost.
    this.handlers.set(accelerator, handler);
    try {
      await this.bridge.shell('global-shortcut:register', { shortcuts: [accelerator] });
    } catch (e) {
      if (this.handlers.get(accelerator) === handler) this.handlers.delete(accelerator);
      throw asError(e);
    }
  }

  async unregister(accelerator: string): Promise<void> {
    if (!this.handlers.delete(accelerator)) return;
    try {
      await this.bridge.shell('global-shortcut:unregister', { shortcuts: [accelerator] });
    } catch (e) {
      throw asError(e);
    }
  }

  isRegistered(accelerator: string): Promise<boolean> {
    return this.bridge.shell<boolean>('global-shortcut:is-registered', { shortcut: accelerator });
  }

  // Gives back what this page holds and stops listening.
  async dispose(): Promise<void> {
    const held = [...this.handlers.keys()];
    this.handlers.clear();
    if (held.length > 0)
      await this.bridge.shell('global-shortcut:unregister', { shortcuts: held }).catch(() => undefined);
    const l = this.listening;
    this.listening = null;
    if (l) (await l.catch(() => () => undefined))();
  }
}
