// The native picker's flow: both lists load at once and reload every 4 s while the page is visible
// (and on request); a selection whose entry disappeared is cleared.
import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import {
  keepSelection,
  orderWindows,
  pickerHint,
  sourceOf,
  type CaptureSource,
  type ScreenEntry,
  type Selection,
  type WindowEntry,
} from './sources';

export const RELOAD_MS = 4000;

export interface PickerSnapshot {
  tab: 'windows' | 'screens';
  screens: ScreenEntry[];
  windows: WindowEntry[];
  selection: Selection;
  loading: boolean;
  hint: { text: string; strong: boolean };
}

export interface PickerDeps {
  list(): Promise<{ screens: ScreenEntry[]; windows: WindowEntry[] }>;
  visible?: () => boolean;
  clock?: Clock;
}

export class PickerModel extends ViewModel<PickerSnapshot> {
  readonly #d: PickerDeps;
  #loads = 0;

  constructor(deps: PickerDeps) {
    super(
      {
        tab: 'windows',
        screens: [],
        windows: [],
        selection: null,
        loading: true,
        hint: pickerHint([], null),
      },
      deps.clock ?? systemClock,
    );
    this.#d = deps;
  }

  start(): void {
    void this.reload();
  }

  async reload(): Promise<void> {
    const mine = ++this.#loads;
    this.cancelTimers();
    let lists: { screens: ScreenEntry[]; windows: WindowEntry[] };
    try {
      lists = await this.#d.list();
    } catch {
      lists = { screens: [], windows: [] };
    }
    if (this.disposed || mine !== this.#loads) return;
    const windows = orderWindows(lists.windows);
    const selection = keepSelection(this.snapshot.selection, lists.screens, windows);
    this.update({
      screens: lists.screens,
      windows,
      selection,
      loading: false,
      hint: pickerHint(windows, selection),
    });
    this.#schedule();
  }

  #schedule(): void {
    this.after(RELOAD_MS, () => {
      if ((this.#d.visible ?? (() => document.visibilityState === 'visible'))()) void this.reload();
      else this.#schedule();
    });
  }

  setTab(tab: PickerSnapshot['tab']): void {
    this.update({ tab });
  }

  select(kind: 'screen' | 'window', id: string): void {
    const selection = { kind, id };
    this.update({ selection, hint: pickerHint(this.snapshot.windows, selection) });
  }

  get source(): CaptureSource | null {
    const s = this.snapshot;
    return sourceOf(s.selection, s.screens, s.windows);
  }
}
