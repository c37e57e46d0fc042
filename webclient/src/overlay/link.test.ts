import { describe, expect, it } from 'vitest';
import {
  addPing,
  livePings,
  OverlayPublisher,
  OVERLAY_HELLO,
  OVERLAY_STATE,
  type Clock,
  type EventPort,
} from './link';
import type { OverlayState } from './state';

class FakeClock implements Clock {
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

class FakePort implements EventPort {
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

describe('overlay publisher', () => {
  it('publishes 80 ms after the last of a burst of changes, and at once on hello', () => {
    const clock = new FakeClock();
    const port = new FakePort();
    let n = 0;
    const publisher = new OverlayPublisher(port, () => ({ ts: ++n }) as unknown as OverlayState, clock);
    publisher.changed();
    clock.advance(50);
    publisher.changed();
    clock.advance(79);
    expect(port.emitted).toEqual([]);
    clock.advance(1);
    expect(port.emitted).toEqual([[OVERLAY_STATE, { ts: 1 }]]);

    port.fire(OVERLAY_HELLO);
    expect(port.emitted.at(-1)).toEqual([OVERLAY_STATE, { ts: 2 }]);

    publisher.changed();
    publisher.dispose();
    clock.advance(1000);
    port.fire(OVERLAY_HELLO);
    expect(port.emitted).toHaveLength(2);
  });
});

describe('pointer pings', () => {
  it('keeps the last 21 live pings, clamps positions and lets them expire after 1.5 s', () => {
    let pings: ReturnType<typeof addPing> = [];
    for (let i = 0; i < 25; i++) pings = addPing(pings, { name: 'a', id: String(i), x: 2, y: -1 }, i);
    expect(pings).toHaveLength(21);
    expect(pings[0]!.id).toBe('4');
    expect(pings[20]).toMatchObject({ x: 1, y: 0 });
    expect(livePings(pings, 1500 + 4)).toHaveLength(20);
    expect(livePings(pings, 1500 + 24)).toHaveLength(0);
  });
});
