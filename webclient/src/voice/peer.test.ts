import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePeerConnection } from './fakePeerConnection';
import { PeerLink, type SignalKind } from './peer';

interface Side {
  pc: FakePeerConnection;
  link: PeerLink;
  sent: { kind: SignalKind; data: unknown }[];
}

const links: PeerLink[] = [];
// Signals, the fake connection's steps and the link's own delays all run on controlled time, so
// "not yet after 129 ms, sent by 139 ms" holds however busy the machine is.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
});
afterEach(() => {
  links.splice(0).forEach((l) => l.close());
  vi.useRealTimers();
});

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

/** Two linked sides; signals travel with `delay` ms. `now` is shared and may be moved by tests. */
function pair(delay = 2, clock = { t: 10_000 }) {
  const mk = (polite: boolean, deliver: (k: SignalKind, d: unknown) => void): Side => {
    const pc = new FakePeerConnection();
    const sent: Side['sent'] = [];
    const link = new PeerLink(pc as unknown as RTCPeerConnection, {
      polite,
      signal: (kind, data) => {
        sent.push({ kind, data });
        setTimeout(() => deliver(kind, data), delay);
      },
      tuneSdp: (s) => s + 'a=tuned\r\n',
      now: () => clock.t + performance.now(),
    });
    links.push(link);
    return { pc, link, sent };
  };
  let a: Side | null = null;
  let b: Side | null = null;
  const to = (side: () => Side | null) => (k: SignalKind, d: unknown) => {
    const s = side();
    if (s && k !== 'reset') void s.link.handle(k, d);
  };
  a = mk(
    false,
    to(() => b),
  ); // impolite
  b = mk(
    true,
    to(() => a),
  ); // polite
  return { a, b, clock };
}

const track = { readyState: 'live' } as MediaStreamTrack;

async function settle(a: Side, b: Side, ms = 1500): Promise<void> {
  const until = performance.now() + ms;
  while (performance.now() < until) {
    await wait(20);
    const sa = a.pc;
    const sb = b.pc;
    if (
      sa.signalingState === 'stable' &&
      sb.signalingState === 'stable' &&
      !a.link.makingOffer &&
      !b.link.makingOffer &&
      !a.link.negotiationPending &&
      !b.link.negotiationPending &&
      sa.localDescription &&
      sb.localDescription
    ) {
      await wait(400);
      if (sa.signalingState === 'stable' && sb.signalingState === 'stable') return;
    }
  }
  throw new Error('negotiation did not settle');
}

describe('perfect negotiation', () => {
  it('one side adds a track: offer, answer, stable on both; outgoing SDP is tuned', async () => {
    const { a, b } = pair();
    a.pc.addTrack(track);
    await settle(a, b);
    expect(a.sent[0]!.kind).toBe('offer');
    expect((a.sent[0]!.data as { sdp: string }).sdp).toMatch(/a=tuned\r\n$/);
    expect(b.sent.find((s) => s.kind === 'answer')).toBeTruthy();
    expect(a.pc.connectionState).toBe('connected');
  });

  it('sends candidates found while the description is set right after it', async () => {
    const { a, b } = pair();
    a.pc.addTrack(track);
    await settle(a, b);
    expect(a.sent.slice(0, 2).map((s) => s.kind)).toEqual(['offer', 'ice']);
    expect(b.sent.slice(0, 2).map((s) => s.kind)).toEqual(['answer', 'ice']);
    expect(b.pc.candidates.length).toBeGreaterThan(0);
  });

  it('glare: the impolite side ignores the offer, the polite side rolls back, answers and re-attaches', async () => {
    const { a, b } = pair(15);
    a.pc.addTrack(track);
    const bSender = b.pc.addTrack(track);
    await settle(a, b, 3000);
    expect(b.pc.log).toContain('rollback');
    expect(a.pc.log).not.toContain('rollback');
    // the polite side's media was re-attached after the rollback
    expect(bSender.replaced).toEqual([null, track]);
    // and its own change was negotiated afterwards: it made a second offer that was answered
    expect(b.pc.log.filter((l) => l === 'offer').length).toBeGreaterThanOrEqual(2);
    expect(a.pc.log).toContain('answer');
  });

  it('waits out the rest of 180 ms after an answer before the next offer', async () => {
    const clock = { t: 10_000 };
    const { a, b } = pair(1, clock);
    a.pc.addTrack(track);
    await settle(a, b);
    const before = a.sent.filter((s) => s.kind === 'offer').length;
    a.link.lastAnswerAt = clock.t + performance.now() - 50; // an answer 50 ms ago
    void a.link.negotiate();
    // the rest is 130 ms (not a full 180); making the offer then takes the fake connection 2 ms
    await wait(129);
    expect(a.sent.filter((s) => s.kind === 'offer')).toHaveLength(before);
    await wait(10);
    expect(a.sent.filter((s) => s.kind === 'offer')).toHaveLength(before + 1);
  });

  it('an answer outside have-local-offer and malformed descriptions are ignored', async () => {
    const { a, b } = pair();
    await b.link.handle('answer', { type: 'answer', sdp: 'x' });
    await b.link.handle('offer', { type: 'offer' });
    await b.link.handle('offer', 'nonsense');
    expect(b.pc.signalingState).toBe('stable');
    expect(b.pc.remoteDescription).toBeNull();
    expect(a.sent).toEqual([]);
  });

  it('the impolite side re-sends its offer once per SDP when a colliding offer comes after 2.5 s', async () => {
    const clock = { t: 10_000 };
    const { a } = pair(100_000, clock); // nothing arrives by itself
    a.pc.addTrack(track);
    await wait(50);
    expect(a.pc.signalingState).toBe('have-local-offer');
    const offer = { type: 'offer', sdp: 'offer from b\r\n' };
    await a.link.handle('offer', offer);
    expect(a.sent.filter((s) => s.kind === 'offer')).toHaveLength(1);
    clock.t += 2600;
    await a.link.handle('offer', offer);
    await a.link.handle('offer', offer);
    expect(a.sent.filter((s) => s.kind === 'offer')).toHaveLength(2);
    expect(a.pc.signalingState).toBe('have-local-offer');
  });

  it('re-sends an unanswered offer at most three times', async () => {
    const { a } = pair(100_000);
    a.pc.addTrack(track);
    await wait(50);
    expect([a.link.resendOffer(), a.link.resendOffer(), a.link.resendOffer(), a.link.resendOffer()]).toEqual([
      true,
      true,
      true,
      false,
    ]);
  });

  it('candidate errors are not reported while offers are ignored', async () => {
    const reports: string[] = [];
    const pc = new FakePeerConnection();
    const link = new PeerLink(pc as unknown as RTCPeerConnection, {
      polite: false,
      signal: () => {},
      tuneSdp: (s) => s,
      now: () => 0,
      report: (w) => reports.push(w),
    });
    links.push(link);
    await link.handle('ice', { candidate: 'candidate:1' });
    expect(reports).toEqual(['ice']);
    link.ignoreOffer = true;
    await link.handle('ice', { candidate: 'candidate:2' });
    expect(reports).toEqual(['ice']);
  });
});
