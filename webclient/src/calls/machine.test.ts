import { describe, expect, it } from 'vitest';
import {
  busyText,
  CALL_ENDED,
  declinedText,
  deadline,
  initialCallState,
  NO_ANSWER,
  RING_MS,
  step,
  type CallEffect,
  type CallEvent,
  type CallState,
} from './machine';

const ME = 'me';
const ring = (from = 'bob', channelId = 'dm1', now = 0): CallEvent => ({
  kind: 'ring',
  channelId,
  from,
  me: ME,
  now,
});
const state = (users: string[], channelId = 'dm1'): CallEvent => ({
  kind: 'state',
  channelId,
  users,
  me: ME,
});
const start = (channelId = 'dm1', now = 0, oneToOne = true): CallEvent => ({
  kind: 'start',
  channelId,
  oneToOne,
  now,
});

function run(
  events: CallEvent[],
  from: CallState = initialCallState,
): { state: CallState; effects: CallEffect[] } {
  let s = from;
  const effects: CallEffect[] = [];
  for (const e of events) {
    const r = step(s, e);
    s = r.state;
    effects.push(...r.effects);
  }
  return { state: s, effects };
}

const kinds = (fx: CallEffect[]) =>
  fx.map((f) =>
    f.kind === 'sound' ? `sound:${f.sound}` : f.kind === 'notice' ? `notice:${f.text}` : f.kind,
  );

describe('call state machine', () => {
  it.each<[string, CallEvent[], string, string[]]>([
    ['an incoming ring rings and brings the window up', [ring()], 'incoming', ['sound:ring', 'show']],
    ['our own ring (another window of ours called) is ignored', [ring(ME)], 'idle', []],
    ['a ring for a call we already sit in is ignored', [state(['bob', ME]), ring()], 'idle', []],
    [
      'answering joins the call room',
      [ring(), { kind: 'answer' }],
      'active',
      ['sound:ring', 'show', 'sound:none', 'join'],
    ],
    [
      'declining sends the decline',
      [ring(), { kind: 'decline' }],
      'idle',
      ['sound:ring', 'show', 'sound:none', 'decline'],
    ],
    [
      'the caller giving up is a missed call',
      [ring(), state(['bob']), state([])],
      'idle',
      ['sound:ring', 'show', 'sound:none', 'missed'],
    ],
    [
      'answered in a second window of ours: this one stops ringing and joins nothing',
      [ring(), state(['bob', ME])],
      'idle',
      ['sound:ring', 'show', 'sound:none'],
    ],
    [
      'a second ring while one rings here is declined as busy',
      [ring(), ring('carol', 'dm2')],
      'incoming',
      ['sound:ring', 'show', 'decline'],
    ],
    [
      'a ring during our call is declined as busy',
      [start(), ring('carol', 'dm2')],
      'outgoing',
      ['join', 'sound:ringback', 'decline'],
    ],
    [
      'an outgoing call becomes active once someone else is there',
      [start(), state([ME]), state([ME, 'bob'])],
      'active',
      ['join', 'sound:ringback', 'sound:none', 'sound:join'],
    ],
    [
      'a one-to-one decline ends the outgoing call',
      [start(), { kind: 'declined', channelId: 'dm1', userId: 'bob', name: 'Боб', busy: false }],
      'idle',
      ['join', 'sound:ringback', 'sound:none', 'leave', `notice:${declinedText('Боб')}`],
    ],
    [
      'a busy callee is reported as busy',
      [start(), { kind: 'declined', channelId: 'dm1', userId: 'bob', name: 'Боб', busy: true }],
      'idle',
      ['join', 'sound:ringback', 'sound:none', 'leave', `notice:${busyText('Боб')}`],
    ],
    [
      'a decline in a group call only tells',
      [start('g1', 0, false), { kind: 'declined', channelId: 'g1', userId: 'bob', name: 'Боб', busy: false }],
      'outgoing',
      ['join', 'sound:ringback', `notice:${declinedText('Боб')}`],
    ],
    [
      'cancelling an outgoing ring leaves the room',
      [start(), { kind: 'hangup' }],
      'idle',
      ['join', 'sound:ringback', 'sound:none', 'leave'],
    ],
    [
      'the other side hanging up ends the call',
      [start(), state([ME, 'bob']), state([ME])],
      'idle',
      ['join', 'sound:ringback', 'sound:none', 'sound:join', 'sound:leave', 'leave', `notice:${CALL_ENDED}`],
    ],
    [
      'a third person coming and going plays the join and leave sounds',
      [
        start('g1', 0, false),
        state([ME, 'bob'], 'g1'),
        state([ME, 'bob', 'carol'], 'g1'),
        state([ME, 'bob'], 'g1'),
      ],
      'active',
      ['join', 'sound:ringback', 'sound:none', 'sound:join', 'sound:join', 'sound:leave'],
    ],
    [
      'the mesh leaving the call room on its own ends it here',
      [start(), { kind: 'roomLeft', channelId: 'dm1' }],
      'idle',
      ['join', 'sound:ringback', 'sound:none'],
    ],
    [
      'signing out leaves the call',
      [start(), { kind: 'reset' }],
      'idle',
      ['join', 'sound:ringback', 'sound:none', 'leave'],
    ],
  ])('%s', (_name, events, phase, effects) => {
    const r = run(events);
    expect(r.state.phase.kind).toBe(phase);
    expect(kinds(r.effects)).toEqual(effects);
  });

  it('a busy decline names the call it refuses, not the one ringing', () => {
    const r = run([ring(), ring('carol', 'dm2')]);
    expect(r.effects.at(-1)).toEqual({ kind: 'decline', channelId: 'dm2', busy: true });
    expect(r.state.phase).toMatchObject({ kind: 'incoming', channelId: 'dm1', from: 'bob' });
  });

  describe('ring time-out', () => {
    it.each<[string, CallEvent, string, string[]]>([
      [
        'an unanswered incoming ring becomes a missed call',
        ring('bob', 'dm1', 1000),
        'idle',
        ['sound:none', 'missed'],
      ],
      [
        'an unanswered outgoing call stops with "no answer"',
        start('dm1', 1000),
        'idle',
        ['sound:none', 'leave', `notice:${NO_ANSWER}`],
      ],
    ])('%s', (_name, first, phase, effects) => {
      const begun = step(initialCallState, first).state;
      expect(deadline(begun)).toBe(1000 + RING_MS);
      // One millisecond early nothing happens; at the deadline it ends.
      expect(step(begun, { kind: 'tick', now: 1000 + RING_MS - 1 }).effects).toEqual([]);
      const r = step(begun, { kind: 'tick', now: 1000 + RING_MS });
      expect(r.state.phase.kind).toBe(phase);
      expect(kinds(r.effects)).toEqual(effects);
      expect(deadline(r.state)).toBeNull();
    });

    it('an answered call has no deadline', () => {
      const r = run([ring('bob', 'dm1', 0), { kind: 'answer' }]);
      expect(deadline(r.state)).toBeNull();
      expect(step(r.state, { kind: 'tick', now: RING_MS * 2 }).effects).toEqual([]);
    });
  });

  describe('glare: both call each other at once', () => {
    it('the ring of the other arriving after our own start is our answer, not a second call', () => {
      const r = run([start('dm1', 0), ring('bob', 'dm1', 5), state([ME, 'bob'])]);
      expect(r.state.phase).toEqual({ kind: 'active', channelId: 'dm1' });
      expect(r.effects.filter((f) => f.kind === 'decline' || f.kind === 'show')).toEqual([]);
    });

    it('calling back the one who rings us answers the ringing call', () => {
      const r = run([ring(), state(['bob']), start('dm1', 10)]);
      expect(r.state.phase).toEqual({ kind: 'active', channelId: 'dm1' });
      expect(kinds(r.effects)).toEqual(['sound:ring', 'show', 'sound:none', 'join']);
    });
  });

  it('keeps the participants of every call and forgets an ended one', () => {
    const r = run([state(['bob', 'carol'], 'x'), state(['dave'], 'y'), state([], 'x')]);
    expect(r.state.participants).toEqual({ y: ['dave'] });
  });
});
