// The game-microphone switch: pins the client's capture to the real microphone, then asks the host
// to make the virtual cable the system's default microphone (and to give the old one back when
// switched off). Calls are serialised: a toggle waits for the one before it.
import { systemClock, ViewModel, type Clock } from '../../core/viewModel';
import type { NativeBridge } from '../bridge';
import {
  hasVirtualCable,
  pinPatch,
  realMicrophone,
  unpinPatch,
  type MediaDeviceLike,
  type PinSettings,
} from './pin';

export const SWITCH_FAILED = 'Не удалось переключить микрофон Windows.';
export const WINDOWS_ONLY = 'Смена микрофона по умолчанию доступна в приложении Tide для Windows.';

export interface GameMicSettings extends PinSettings {
  gameMicAsDefault: boolean;
}

export interface GameMicDeps {
  /** resolves to null outside the desktop program */
  bridge: Promise<Pick<NativeBridge, 'invoke'> | null>;
  settings: { get(): GameMicSettings; update(patch: Partial<GameMicSettings>): void };
  listDevices(): Promise<MediaDeviceLike[]>;
  report?: (what: string, e: unknown) => void;
}

export interface GameMicSnapshot {
  /** the setting as the switch shows it */
  enabled: boolean;
  busy: boolean;
  /** the host's message or a failure, shown under the switch */
  message: string;
  failed: boolean;
}

interface HostAnswer {
  ok: boolean;
  message: string;
}

function readAnswer(v: unknown): HostAnswer {
  const o = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  return { ok: o.ok === true, message: typeof o.message === 'string' ? o.message : '' };
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

export class GameMicModel extends ViewModel<GameMicSnapshot> {
  #queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly deps: GameMicDeps,
    clock: Clock = systemClock,
  ) {
    super({ enabled: deps.settings.get().gameMicAsDefault, busy: false, message: '', failed: false }, clock);
  }

  /** At start: the host hears the stored setting (and a crashed run's switch is undone). */
  start(): Promise<void> {
    return this.#run(this.deps.settings.get().gameMicAsDefault, false);
  }

  /** The user flips the switch. */
  setEnabled(on: boolean): Promise<void> {
    return this.#run(on, true);
  }

  #run(on: boolean, fromUser: boolean): Promise<void> {
    const next = this.#queue.then(async () => {
      const bridge = await this.deps.bridge;
      if (!bridge) {
        if (fromUser) this.update({ message: WINDOWS_ONLY, failed: true });
        return;
      }
      await (on ? this.#enable(bridge, fromUser) : this.#disable(bridge));
    });
    this.#queue = next.catch(() => undefined);
    return next;
  }

  #settle(patch: Partial<GameMicSnapshot>): void {
    this.update({ ...patch, busy: false, enabled: this.deps.settings.get().gameMicAsDefault });
  }

  async #enable(bridge: Pick<NativeBridge, 'invoke'>, fromUser: boolean): Promise<void> {
    this.update({ busy: true });
    let devices: MediaDeviceLike[] = [];
    try {
      devices = await this.deps.listDevices();
    } catch (e) {
      this.deps.report?.('devices', e);
    }
    if (hasVirtualCable(devices)) {
      const s = this.deps.settings.get();
      const to = s.gameMicPinned ? s.gameMicPinnedTo : realMicrophone(s.audioInputId, devices);
      if (to) this.deps.settings.update(pinPatch(s, to));
    }
    let answer: HostAnswer;
    try {
      answer = readAnswer(await bridge.invoke('set_game_mic_default', { enabled: true }));
    } catch (e) {
      answer = { ok: false, message: errorText(e) };
    }
    if (answer.ok) {
      this.deps.settings.update({ gameMicAsDefault: true });
      this.#settle({ message: answer.message, failed: false });
      return;
    }
    // The system's default stays the user's microphone: following it is safe again.
    const patch: Partial<GameMicSettings> = unpinPatch(this.deps.settings.get());
    if (fromUser) patch.gameMicAsDefault = false;
    this.deps.settings.update(patch);
    this.#settle({ message: answer.message || SWITCH_FAILED, failed: true });
  }

  async #disable(bridge: Pick<NativeBridge, 'invoke'>): Promise<void> {
    this.update({ busy: true });
    this.deps.settings.update({ gameMicAsDefault: false });
    let answer: HostAnswer;
    try {
      answer = readAnswer(await bridge.invoke('set_game_mic_default', { enabled: false }));
    } catch (e) {
      answer = { ok: false, message: errorText(e) };
    }
    if (!answer.ok) {
      // The cable may still be the default: the pin stays until the host gave the old one back.
      this.#settle({ message: answer.message || SWITCH_FAILED, failed: true });
      return;
    }
    this.deps.settings.update(unpinPatch(this.deps.settings.get()));
    this.#settle({ message: answer.message, failed: false });
  }
}
