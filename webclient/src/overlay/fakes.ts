// Test doubles for the overlay links: a clock that moves only when told, and an event port that
// records what was emitted and lets a test fire events at the listeners; the shell's windows.
import type { Clock, EventPort } from './link';
import type { PointerWindows } from './pointers';

export class FakeClock implements Clock {
  t = 0;
  private timers = new Map<number, { at: number; fn: () => void }>();
  private next = 1;
  now() {
    return this.t;
  }
  setTimeout(fn: () => void, ms: number) {
    const id = this.next++;
    this.timers.set(id, { at: this.t + ms, fn });
    return id;
  }
  clearTimeout(h: unknown) {
    this.timers.delete(h as number);
  }
  advance(ms: number) {
    this.t += ms;
    for (const [id, timer] of [...this.timers]) {
      if (timer.at <= this.t) {
        this.timers.delete(id);
        timer.fn();
      }
    }
  }
}

export class FakePort implements EventPort {
  emitted: [string, unknown][] = [];
  handlers = new Map<string, Set<(p: unknown) => void>>();
  emit(event: string, payload: unknown) {
    this.emitted.push([event, payload]);
  }
  listen(event: string, handler: (p: unknown) => void) {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }
  fire(event: string) {
    for (const h of this.handlers.get(event) ?? []) h({});
  }
}

// The shell's secondary windows as a log of calls; `failCreate` makes creating fail.
export class FakeWindows implements PointerWindows {
  calls: string[] = [];
  live = new Set<string>();
  failCreate: string | null = null;
  async createWindow(label: string) {
    if (this.failCreate) throw new Error(this.failCreate);
    this.live.add(label);
    this.calls.push(`create ${label}`);
  }
  async findWindow(label: string) {
    return this.live.has(label);
  }
  async closeWindow(label: string) {
    this.live.delete(label);
    this.calls.push(`close ${label}`);
  }
  async setWindowPosition(label: string, x: number, y: number) {
    this.calls.push(`position ${label} ${x},${y}`);
  }
  async setWindowSize(label: string, w: number, h: number) {
    this.calls.push(`size ${label} ${w}x${h}`);
  }
  async showWindow(label: string) {
    this.calls.push(`show ${label}`);
  }
  async hideWindow(label: string) {
    this.calls.push(`hide ${label}`);
  }
}
