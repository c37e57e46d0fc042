import { describe, expect, it } from 'vitest';
import { FakeClock } from '../core/fakeClock';
import { TRAY_NOTICE_MS, TrayNotice, trayPair, type TrayPair, type UnreadCounts } from './trayNotice';

function rig(focused = true) {
  const clock = new FakeClock();
  const sent: TrayPair[] = [];
  const state = { focused };
  const tray = new TrayNotice({ send: (p) => void sent.push(p), focused: () => state.focused, clock });
  return { clock, sent, state, tray };
}

const u = (count: number, mentions = 0): UnreadCounts => ({ count, mentions });

describe('tray notice', () => {
  it('sums the counters of all channels and reports any mention', () => {
    expect(trayPair({})).toEqual({ count: 0, mention: false });
    expect(trayPair({ a: u(2), b: u(10, 1), c: u(0) })).toEqual({ count: 12, mention: true });
    expect(trayPair({ a: u(Number.NaN), b: u(-3), c: u(1) })).toEqual({ count: 1, mention: false });
  });

  it('five updates within 500 ms that leave the pair unchanged send nothing', () => {
    const { clock, sent, tray } = rig();
    tray.update({ a: u(3) });
    clock.advance(TRAY_NOTICE_MS);
    expect(sent).toEqual([{ count: 3, mention: false }]);
    for (let i = 0; i < 5; i++) {
      // The same total, spread differently: the pair is what counts.
      tray.update(i % 2 ? { a: u(3) } : { a: u(1), b: u(2) });
      clock.advance(90);
    }
    clock.advance(TRAY_NOTICE_MS);
    expect(sent).toHaveLength(1);
  });

  it('a burst of changes goes out once, with the latest pair, 500 ms after the first', () => {
    const { clock, sent, tray } = rig();
    tray.update({ a: u(1) });
    clock.advance(200);
    tray.update({ a: u(2) });
    tray.update({ a: u(4), b: u(1, 1) });
    clock.advance(299);
    expect(sent).toEqual([]);
    clock.advance(1);
    expect(sent).toEqual([{ count: 5, mention: true }]);
    // Reading everything brings the plain tooltip back.
    tray.update({});
    clock.advance(TRAY_NOTICE_MS);
    expect(sent.at(-1)).toEqual({ count: 0, mention: false });
  });

  it('nothing unread at start sends nothing: the host already shows the plain tooltip', () => {
    const { clock, sent, tray } = rig();
    tray.update({ a: u(0) });
    clock.advance(TRAY_NOTICE_MS * 3);
    expect(sent).toEqual([]);
  });

  it.each([
    // focused, expected calls after a new mention that leaves the pair as it was
    [false, 2],
    [true, 1],
  ])(
    'a new mention with the window focused=%s re-sends the pair for the flash: %i calls',
    (focused, calls) => {
      const { clock, sent, state, tray } = rig(focused);
      tray.update({ a: u(2, 1) });
      clock.advance(TRAY_NOTICE_MS);
      // The user reads one message of the channel while another mention comes in: same pair.
      state.focused = focused;
      tray.update({ a: u(2, 2) });
      clock.advance(TRAY_NOTICE_MS);
      expect(sent).toHaveLength(calls);
      expect(sent.every((p) => p.mention)).toBe(true);
    },
  );

  it('a mention in a channel counted as read still flashes an unfocused window', () => {
    const { clock, sent, tray } = rig(false);
    tray.update({ a: u(0, 1) });
    clock.advance(TRAY_NOTICE_MS);
    expect(sent).toEqual([{ count: 0, mention: true }]);
    // Fewer mentions (read) is no reason to flash; the pair changed back, so it is sent once.
    tray.update({ a: u(0, 0) });
    clock.advance(TRAY_NOTICE_MS);
    expect(sent).toEqual([
      { count: 0, mention: true },
      { count: 0, mention: false },
    ]);
  });

  it('stops after dispose and survives a failing host', () => {
    const clock = new FakeClock();
    let calls = 0;
    const tray = new TrayNotice({
      send: () => {
        calls++;
        return Promise.reject(new Error('no host'));
      },
      focused: () => true,
      clock,
    });
    tray.update({ a: u(1) });
    clock.advance(TRAY_NOTICE_MS);
    tray.update({ a: u(2) });
    tray.dispose();
    clock.advance(TRAY_NOTICE_MS);
    tray.update({ a: u(3) });
    clock.advance(TRAY_NOTICE_MS);
    expect(calls).toBe(1);
    expect(clock.pending).toBe(0);
  });
});
