import { describe, expect, it } from 'vitest';
import { addPing, livePings, OverlayPublisher, OVERLAY_HELLO, OVERLAY_STATE } from './link';
import { FakeClock, FakePort } from './fakes';
import type { OverlayState } from './state';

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
