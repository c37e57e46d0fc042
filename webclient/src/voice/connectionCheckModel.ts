// The connection check as the voice settings run it: results appear probe by probe, then a summary.
import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import { runConnectionCheck, type CheckDeps, type ProbeId, type ProbeResult } from './connectionCheck';

export interface ConnectionCheckSnapshot {
  running: boolean;
  results: Partial<Record<ProbeId, ProbeResult>>;
  summary: string | null;
}

export class ConnectionCheckModel extends ViewModel<ConnectionCheckSnapshot> {
  #run = 0;

  constructor(
    private readonly deps: CheckDeps,
    clock: Clock = systemClock,
  ) {
    super({ running: false, results: {}, summary: null }, clock);
  }

  /** Runs a check; a second run while one runs is ignored, results of a disposed model too. */
  async run(): Promise<void> {
    if (this.snapshot.running || this.disposed) return;
    const run = ++this.#run;
    this.update({ running: true, results: {}, summary: null });
    const current = () => run === this.#run;
    try {
      const res = await runConnectionCheck(this.deps, (r) => {
        if (current()) this.update({ results: { ...this.snapshot.results, [r.id]: r } });
      });
      if (current()) this.update({ summary: res.summary });
    } finally {
      if (current()) this.update({ running: false });
    }
  }
}
