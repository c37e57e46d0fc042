// The direct-call state of one window as a pure step function: what the gateway and the user do
// goes in, the next phase and the effects to carry out come out. Timers are not kept here: the
// caller asks for the next deadline and feeds a "tick" when it passes, so tests drive time.

/** How long a call rings, on both sides, before it counts as unanswered. */
export const RING_MS = 45_000;

export type CallPhase =
  | { kind: 'idle' }
  /** We called and sit in the call room; nobody else is there yet. */
  | { kind: 'outgoing'; channelId: string; oneToOne: boolean; since: number }
  /** Someone calls us; this window rings. */
  | { kind: 'incoming'; channelId: string; from: string; since: number }
  /** We are in the call room with at least one other participant (or joining to answer). */
  | { kind: 'active'; channelId: string };

export interface CallState {
  phase: CallPhase;
  /** Participants of every call we know of (CALL_STATE), by conversation id. */
  participants: Record<string, string[]>;
}

export const initialCallState: CallState = { phase: { kind: 'idle' }, participants: {} };

export type CallSound = 'ring' | 'ringback' | 'join' | 'leave' | 'none';

export type CallEffect =
  /** Join the voice room "call:<channelId>" through the voice mesh. */
  | { kind: 'join'; channelId: string }
  | { kind: 'leave'; channelId: string }
  | { kind: 'decline'; channelId: string; busy: boolean }
  /** The looping sound to play now ('none' stops it); join and leave are one-shots. */
  | { kind: 'sound'; sound: CallSound }
  | { kind: 'notice'; text: string }
  | { kind: 'missed'; channelId: string; from: string }
  /** Bring the window up (it may be hidden in the tray) so the user sees the ring. */
  | { kind: 'show' };

export type CallEvent =
  | { kind: 'start'; channelId: string; oneToOne: boolean; now: number }
  | { kind: 'ring'; channelId: string; from: string; me: string; now: number }
  | { kind: 'state'; channelId: string; users: string[]; me: string }
  | { kind: 'declined'; channelId: string; userId: string; name: string; busy: boolean }
  | { kind: 'answer' }
  | { kind: 'decline' }
  | { kind: 'hangup' }
  | { kind: 'tick'; now: number }
  /** The voice mesh left the call room on its own (another room was joined, an error). */
  | { kind: 'roomLeft'; channelId: string }
  | { kind: 'reset' };

export interface Step {
  state: CallState;
  effects: CallEffect[];
}

export const NO_ANSWER = 'Нет ответа';
export const CALL_ENDED = 'Звонок завершён';
export const declinedText = (name: string) => `${name} отклоняет звонок`;
export const busyText = (name: string) => `${name} сейчас в другом звонке`;

const idle: CallPhase = { kind: 'idle' };

/** The call this window takes part in (calling, ringing out or talking), if any. */
export function ownCall(p: CallPhase): string | null {
  return p.kind === 'outgoing' || p.kind === 'active' ? p.channelId : null;
}

/** When the next tick is due, or null without a running ring. */
export function deadline(s: CallState): number | null {
  const p = s.phase;
  return p.kind === 'outgoing' || p.kind === 'incoming' ? p.since + RING_MS : null;
}

export function step(s: CallState, e: CallEvent): Step {
  const p = s.phase;
  const to = (phase: CallPhase, ...effects: CallEffect[]): Step => ({ state: { ...s, phase }, effects });
  const same: Step = { state: s, effects: [] };
  switch (e.kind) {
    case 'start': {
      if (ownCall(p) === e.channelId) return same;
      const effects: CallEffect[] = [];
      const mine = ownCall(p);
      if (mine) effects.push({ kind: 'leave', channelId: mine });
      // Calling back the one who rings us is answering.
      const others = (s.participants[e.channelId] ?? []).length > 0;
      if (others)
        return to(
          { kind: 'active', channelId: e.channelId },
          ...effects,
          { kind: 'sound', sound: 'none' },
          { kind: 'join', channelId: e.channelId },
        );
      return to(
        { kind: 'outgoing', channelId: e.channelId, oneToOne: e.oneToOne, since: e.now },
        ...effects,
        { kind: 'join', channelId: e.channelId },
        { kind: 'sound', sound: 'ringback' },
      );
    }
    case 'ring': {
      if (e.from === e.me) return same;
      // Both called each other at once: we already sit in that call room, so this is the answer.
      if (ownCall(p) === e.channelId) return same;
      if (p.kind === 'incoming' && p.channelId === e.channelId) return same;
      if ((s.participants[e.channelId] ?? []).includes(e.me)) return same;
      if (ownCall(p) !== null || p.kind === 'incoming')
        return { state: s, effects: [{ kind: 'decline', channelId: e.channelId, busy: true }] };
      return to(
        { kind: 'incoming', channelId: e.channelId, from: e.from, since: e.now },
        { kind: 'sound', sound: 'ring' },
        { kind: 'show' },
      );
    }
    case 'state': {
      const before = s.participants[e.channelId] ?? [];
      const participants = { ...s.participants };
      if (e.users.length === 0) delete participants[e.channelId];
      else participants[e.channelId] = e.users;
      const next: CallState = { ...s, participants };
      const others = e.users.filter((u) => u !== e.me);
      const res = (phase: CallPhase, ...effects: CallEffect[]): Step => ({
        state: { ...next, phase },
        effects,
      });
      if (p.kind === 'incoming' && p.channelId === e.channelId) {
        // The caller gave up before we answered.
        if (!e.users.includes(p.from) && !e.users.includes(e.me))
          return res(
            idle,
            { kind: 'sound', sound: 'none' },
            { kind: 'missed', channelId: p.channelId, from: p.from },
          );
        // Answered in another window of ours: this one stops ringing.
        if (e.users.includes(e.me)) return res(idle, { kind: 'sound', sound: 'none' });
        return res(p);
      }
      if (p.kind === 'outgoing' && p.channelId === e.channelId) {
        if (others.length > 0)
          return res(
            { kind: 'active', channelId: p.channelId },
            { kind: 'sound', sound: 'none' },
            { kind: 'sound', sound: 'join' },
          );
        return res(p);
      }
      if (p.kind === 'active' && p.channelId === e.channelId) {
        const effects: CallEffect[] = [];
        const had = before.filter((u) => u !== e.me);
        if (others.some((u) => !had.includes(u))) effects.push({ kind: 'sound', sound: 'join' });
        if (had.some((u) => !others.includes(u))) effects.push({ kind: 'sound', sound: 'leave' });
        // The last other participant left (or never came after an answer): the call is over.
        if (others.length === 0 && (had.length > 0 || !e.users.includes(e.me)))
          return res(
            idle,
            ...effects,
            { kind: 'leave', channelId: p.channelId },
            { kind: 'notice', text: CALL_ENDED },
          );
        return res(p, ...effects);
      }
      return res(p);
    }
    case 'declined': {
      const text = e.busy ? busyText(e.name) : declinedText(e.name);
      if (p.kind === 'outgoing' && p.channelId === e.channelId && p.oneToOne)
        return to(
          idle,
          { kind: 'sound', sound: 'none' },
          { kind: 'leave', channelId: p.channelId },
          { kind: 'notice', text },
        );
      return { state: s, effects: [{ kind: 'notice', text }] };
    }
    case 'answer': {
      if (p.kind !== 'incoming') return same;
      return to(
        { kind: 'active', channelId: p.channelId },
        { kind: 'sound', sound: 'none' },
        { kind: 'join', channelId: p.channelId },
      );
    }
    case 'decline': {
      if (p.kind !== 'incoming') return same;
      return to(
        idle,
        { kind: 'sound', sound: 'none' },
        { kind: 'decline', channelId: p.channelId, busy: false },
      );
    }
    case 'hangup': {
      const mine = ownCall(p);
      if (!mine) return same;
      return to(idle, { kind: 'sound', sound: 'none' }, { kind: 'leave', channelId: mine });
    }
    case 'tick': {
      const due = deadline(s);
      if (due === null || e.now < due) return same;
      if (p.kind === 'incoming')
        return to(
          idle,
          { kind: 'sound', sound: 'none' },
          { kind: 'missed', channelId: p.channelId, from: p.from },
        );
      if (p.kind === 'outgoing')
        return to(
          idle,
          { kind: 'sound', sound: 'none' },
          { kind: 'leave', channelId: p.channelId },
          { kind: 'notice', text: NO_ANSWER },
        );
      return same;
    }
    case 'roomLeft': {
      if (ownCall(p) !== e.channelId) return same;
      return to(idle, { kind: 'sound', sound: 'none' });
    }
    case 'reset': {
      const effects: CallEffect[] = [{ kind: 'sound', sound: 'none' }];
      const mine = ownCall(p);
      if (mine) effects.push({ kind: 'leave', channelId: mine });
      return { state: initialCallState, effects };
    }
  }
}
