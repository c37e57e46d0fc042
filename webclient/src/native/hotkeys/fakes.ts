// Stand-ins for the bridge and the shell's global shortcuts, for the adapters' tests.
import type { NativeBridge, UnlistenFn } from '../bridge';
import type { GlobalShortcuts, ShortcutState } from './deps';

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export class FakeBridge implements NativeBridge {
  calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  // A command's answer; a thrown error becomes a rejected call. Unknown commands are rejected like the
  // host's "not found".
  on(command: string, handler: Handler): void {
    this.handlers.set(command, handler);
  }

  async invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push({ command, args });
    const h = this.handlers.get(command);
    if (!h) throw new Error(`Command ${command} not found`);
    return (await h(args)) as T;
  }

  async listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
    const set = this.listeners.get(event) ?? new Set();
    const h = handler as (payload: unknown) => void;
    set.add(h);
    this.listeners.set(event, set);
    return () => set.delete(h);
  }

  async emit(): Promise<void> {}

  // The host sends an event.
  fire(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }
  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }
  commands(name: string): (Record<string, unknown> | undefined)[] {
    return this.calls.filter((c) => c.command === name).map((c) => c.args);
  }
}

export class FakeShortcuts implements GlobalShortcuts {
  handlers = new Map<string, (state: ShortcutState) => void>();
  failing = new Map<string, string>(); // accelerator -> error text

  async register(accelerator: string, handler: (state: ShortcutState) => void): Promise<void> {
    const error = this.failing.get(accelerator);
    if (error) throw new Error(error);
    if (this.handlers.has(accelerator)) throw new Error(`${accelerator} already registered`);
    this.handlers.set(accelerator, handler);
  }
  async unregister(accelerator: string): Promise<void> {
    this.handlers.delete(accelerator);
  }
  press(accelerator: string, state: ShortcutState = 'Pressed'): void {
    this.handlers.get(accelerator)?.(state);
  }
}

// The desktop bridge with the shell's own calls: answers per operation, like `on` for commands.
export class FakeShellBridge extends FakeBridge {
  shellCalls: { op: string; args: Record<string, unknown> | undefined }[] = [];
  private shellHandlers = new Map<string, Handler>();

  onShell(op: string, handler: Handler): void {
    this.shellHandlers.set(op, handler);
  }

  async shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T> {
    this.shellCalls.push({ op, args });
    const h = this.shellHandlers.get(op);
    if (!h) throw `${op} is not available on this front end`; // the host answers with a text
    return (await h(args)) as T;
  }
}
