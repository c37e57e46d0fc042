// Direct calls of the main window: the gateway's call events and the user's actions go through the
// call state machine; its effects reach the voice mesh (the call room), the gateway, the sounds,
// the notices and the window. The one timer (the ring's 45 s) is the controller's and dies with it.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Clock } from '../core/viewModel';
import {
  deadline,
  initialCallState,
  step,
  type CallEffect,
  type CallEvent,
  type CallSound,
  type CallState,
} from './machine';

import { callRoom } from './rooms';

export { CALL_ROOM_PREFIX, callOfRoom, callRoom } from './rooms';

/** The call state the screens read (phase and participants of known calls). */
export type CallStore = StoreApi<CallState>;
export const createCallStore = (): CallStore => createStore<CallState>(() => initialCallState);

export interface CallSounds {
  /** Starts a looping sound ('ring', 'ringback') or a one-shot ('join', 'leave'); 'none' stops the loop. */
  play(sound: CallSound): void;
}

export interface CallDeps {
  store: CallStore;
  clock: Clock & { now(): number };
  me(): string | null;
  voice: {
    join(roomId: string, roomName: string): Promise<void>;
    leave(): void;
    currentRoom(): string | null;
  };
  /** A gateway dispatch; false while offline. */
  send(t: string, d: Record<string, unknown>): boolean;
  /** The direct conversation with a user, opened (created when there is none). */
  openDirect(userId: string): Promise<string>;
  /** Members of a conversation, when known. */
  membersOf(channelId: string): string[] | null;
  displayName(userId: string): string;
  sounds: CallSounds;
  notice(text: string): void;
  /** A system notification for a call nobody answered here. */
  missed(fromName: string, channelId: string): void;
  /** Brings the window up from the tray or from behind others. */
  show(): void;
  report?(what: string, e: unknown): void;
}

const idOf = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

export class CallController {
  readonly #d: CallDeps;
  #timer: unknown = null;
  #disposed = false;

  constructor(deps: CallDeps) {
    this.#d = deps;
  }

  get state(): CallState {
    return this.#d.store.getState();
  }

  /** Calls a user (the member card's action): opens the conversation and rings. */
  async startCall(userId: string): Promise<void> {
    const channelId = await this.#d.openDirect(userId);
    this.startCallIn(channelId);
  }

  /** Calls everybody of a conversation. */
  startCallIn(channelId: string): void {
    const members = this.#d.membersOf(channelId);
    this.#run({
      kind: 'start',
      channelId,
      oneToOne: members === null || members.length <= 2,
      now: this.#d.clock.now(),
    });
  }

  answer(): void {
    this.#run({ kind: 'answer' });
  }

  decline(): void {
    this.#run({ kind: 'decline' });
  }

  /** Cancels an outgoing ring or leaves the call. */
  hangup(): void {
    this.#run({ kind: 'hangup' });
  }

  /** Gateway events (every one passes by; the call events are taken). */
  handleDispatch(t: string, raw: unknown): void {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return;
    const d = raw as Record<string, unknown>;
    const me = this.#d.me();
    const channelId = idOf(d.channel_id);
    if (!me || !channelId) return;
    if (t === 'CALL_RING') {
      const from = idOf(d.user_id);
      if (from) this.#run({ kind: 'ring', channelId, from, me, now: this.#d.clock.now() });
    } else if (t === 'CALL_STATE') {
      const users = Array.isArray(d.users) ? d.users.map(idOf).filter((u): u is string => u !== null) : [];
      this.#run({ kind: 'state', channelId, users, me });
    } else if (t === 'CALL_DECLINED') {
      const userId = idOf(d.user_id);
      if (userId && userId !== me)
        this.#run({
          kind: 'declined',
          channelId,
          userId,
          name: this.#d.displayName(userId),
          busy: d.reason === 'busy',
        });
    }
  }

  /** The voice mesh's room changed: a call room we were in is gone. */
  roomChanged(room: string | null): void {
    const mine = this.state.phase;
    if (
      (mine.kind === 'outgoing' || mine.kind === 'active') &&
      room !== callRoom(mine.channelId) &&
      !this.#joining
    )
      this.#run({ kind: 'roomLeft', channelId: mine.channelId });
  }

  /** Signed out or another user: everything stops. */
  reset(): void {
    this.#run({ kind: 'reset' });
  }

  dispose(): void {
    this.reset();
    this.#disposed = true;
    this.#clearTimer();
  }

  #joining = false;

  #run(e: CallEvent): void {
    if (this.#disposed) return;
    const { state, effects } = step(this.state, e);
    if (state !== this.state) this.#d.store.setState(state, true);
    for (const fx of effects) this.#apply(fx);
    this.#schedule();
  }

  #apply(fx: CallEffect): void {
    const d = this.#d;
    switch (fx.kind) {
      case 'join': {
        const room = callRoom(fx.channelId);
        if (d.voice.currentRoom() === room) return;
        this.#joining = true;
        d.voice
          .join(room, d.displayName(this.#other(fx.channelId) ?? ''))
          .catch((e: unknown) => d.report?.('call join', e))
          .finally(() => {
            this.#joining = false;
            this.roomChanged(d.voice.currentRoom());
          });
        return;
      }
      case 'leave':
        if (d.voice.currentRoom() === callRoom(fx.channelId)) d.voice.leave();
        return;
      case 'decline':
        d.send('CALL_DECLINE', { channel_id: fx.channelId, ...(fx.busy ? { reason: 'busy' } : {}) });
        return;
      case 'sound':
        d.sounds.play(fx.sound);
        return;
      case 'notice':
        d.notice(fx.text);
        return;
      case 'missed':
        d.missed(d.displayName(fx.from), fx.channelId);
        return;
      case 'show':
        d.show();
        return;
    }
  }

  #other(channelId: string): string | null {
    const me = this.#d.me();
    return this.#d.membersOf(channelId)?.find((u) => u !== me) ?? null;
  }

  #clearTimer(): void {
    if (this.#timer !== null) this.#d.clock.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(): void {
    this.#clearTimer();
    const due = deadline(this.state);
    if (due === null || this.#disposed) return;
    this.#timer = this.#d.clock.setTimeout(
      () => {
        this.#timer = null;
        this.#run({ kind: 'tick', now: this.#d.clock.now() });
      },
      Math.max(0, due - this.#d.clock.now()),
    );
  }
}
