// Start with the system: the desktop shell owns the state (the Run entry on Windows, the session's
// autostart entry on Linux) and starts the program hidden in the tray from it. The settings page
// shows the shell's answer, never a copy of its own, so a change made elsewhere (the installer, the
// desktop's session settings) is what the switch shows.
import { ViewModel, systemClock, type Clock } from '../core/viewModel';

/** What the switch needs of the desktop bridge: its shell operations. */
export interface AutostartShell {
  shell<T = unknown>(op: string, args?: Record<string, unknown>): Promise<T>;
}

export interface AutostartSnapshot {
  /** 'unavailable' when the shell could not say whether the program starts with the system. */
  status: 'loading' | 'ready' | 'unavailable';
  enabled: boolean;
  busy: boolean;
  error: string | null;
}

const reason = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

export class AutostartSwitch extends ViewModel<AutostartSnapshot> {
  constructor(
    private readonly connect: () => Promise<AutostartShell>,
    clock: Clock = systemClock,
  ) {
    super({ status: 'loading', enabled: false, busy: false, error: null }, clock);
  }

  start(): void {
    void this.#read().then((now) => {
      if (typeof now === 'boolean') this.update({ status: 'ready', enabled: now });
      else this.update({ status: 'unavailable', error: now });
    });
  }

  /** Turns start with the system on or off; the switch then shows what the shell reports. */
  async set(enabled: boolean): Promise<void> {
    if (this.snapshot.busy || this.snapshot.status !== 'ready') return;
    this.update({ busy: true, error: null, enabled });
    let error: string | null = null;
    try {
      await (await this.connect()).shell(enabled ? 'autostart:enable' : 'autostart:disable');
    } catch (e) {
      error = `Не удалось изменить автозапуск: ${reason(e)}`;
    }
    const now = await this.#read();
    if (typeof now === 'boolean') this.update({ busy: false, enabled: now, error });
    else this.update({ busy: false, status: 'unavailable', error: error ?? now });
  }

  /** The shell's state, or the text of why it could not be read. */
  async #read(): Promise<boolean | string> {
    try {
      const value = await (await this.connect()).shell<unknown>('autostart:is-enabled');
      if (typeof value === 'boolean') return value;
      throw new Error(JSON.stringify(value) ?? String(value));
    } catch (e) {
      return `Не удалось узнать, запускается ли программа вместе с системой: ${reason(e)}`;
    }
  }
}
