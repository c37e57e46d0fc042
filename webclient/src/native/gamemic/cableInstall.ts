// Installing the virtual cable driver on the user's request. The host answers only after the
// installer has finished (the administrator prompt included), so the flow shows that it waits.
import { systemClock, ViewModel, type Clock } from '../../core/viewModel';
import type { NativeBridge } from '../bridge';

export const INSTALLED = 'Драйвер установлен.';
export const NOT_INSTALLED = 'Драйвер не установлен.';

export type InstallPhase = 'idle' | 'installing' | 'done';

export interface CableInstallSnapshot {
  phase: InstallPhase;
  ok: boolean;
  needsReboot: boolean;
  message: string;
}

export interface CableInstallDeps {
  bridge: Pick<NativeBridge, 'invoke'>;
  /** the cable may be usable now: device lists and the virtual-microphone route look again */
  onInstalled?: () => void;
}

export class CableInstallModel extends ViewModel<CableInstallSnapshot> {
  constructor(
    private readonly deps: CableInstallDeps,
    clock: Clock = systemClock,
  ) {
    super({ phase: 'idle', ok: false, needsReboot: false, message: '' }, clock);
  }

  async install(): Promise<void> {
    if (this.snapshot.phase === 'installing') return;
    this.update({ phase: 'installing', message: '' });
    let r: Record<string, unknown>;
    try {
      const v = await this.deps.bridge.invoke('install_vb_cable');
      r = v && typeof v === 'object' ? (v as Record<string, unknown>) : {};
    } catch (e) {
      const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
      this.update({ phase: 'done', ok: false, needsReboot: false, message: text || NOT_INSTALLED });
      return;
    }
    const ok = r.ok === true;
    const message =
      typeof r.message === 'string' && r.message !== '' ? r.message : ok ? INSTALLED : NOT_INSTALLED;
    this.update({ phase: 'done', ok, needsReboot: r.needsReboot === true, message });
    if (ok) this.deps.onInstalled?.();
  }
}
