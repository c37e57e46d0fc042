// Applies the server's word to the user's voice room: the effects of serverRules.ts carried out on
// the mesh, its store and the room sounds. The re-join timer is the only timer and dies with it.
import type { Clock } from '../core/viewModel';
import { REJOIN_AFTER_MS, voiceEffects } from './serverRules';
import type { VoiceStore } from './store';

export interface ServerRoomDeps {
  mesh: {
    leave(): void;
    setServerMuted(on: boolean): void;
    setServerDeafened(on: boolean): void;
    resync(): void;
  };
  store: VoiceStore;
  /** The room the mesh is in (null while joining or outside). */
  room(): string | null;
  /** The server of that room, remembered when it was joined (null for calls). */
  roomGuild(): string | null;
  me(): string | null;
  /** The channel the service's voice states place the user in now. */
  ownVoiceChannel(): string | null;
  playSound(sound: 'join' | 'leave'): void;
  /** An app-wide notice, for reasons whose room view is gone. */
  announce(text: string): void;
  clock: Clock & { now(): number };
  locale?(): string;
}

export class ServerRoomRules {
  readonly #d: ServerRoomDeps;
  #rejoin: unknown = null;

  constructor(deps: ServerRoomDeps) {
    this.#d = deps;
  }

  handleDispatch(t: string, raw: unknown): void {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return;
    const d = this.#d;
    const room = d.room();
    const effects = voiceEffects(t, raw as Record<string, unknown>, {
      me: d.me(),
      room,
      roomGuild: d.roomGuild(),
      now: d.clock.now(),
      locale: d.locale?.(),
    });
    for (const fx of effects) {
      switch (fx.kind) {
        case 'leave':
          d.mesh.leave();
          if (fx.notice && fx.everywhere) d.announce(fx.notice);
          else if (fx.notice) d.store.setState({ notice: fx.notice, error: fx.notice });
          break;
        case 'serverMute':
          d.mesh.setServerMuted(fx.on);
          break;
        case 'serverDeafen':
          d.mesh.setServerDeafened(fx.on);
          break;
        case 'sound':
          d.playSound(fx.sound);
          break;
        case 'rejoinCheck':
          this.#scheduleRejoin(fx.room);
          break;
      }
    }
  }

  // The service put us out of the room (a restart, a dropped socket on its side). If it does not
  // put us back by itself shortly, join again the way it is done after READY.
  #scheduleRejoin(room: string): void {
    const d = this.#d;
    if (this.#rejoin !== null) d.clock.clearTimeout(this.#rejoin);
    this.#rejoin = d.clock.setTimeout(() => {
      this.#rejoin = null;
      if (d.room() === room && d.ownVoiceChannel() !== room) d.mesh.resync();
    }, REJOIN_AFTER_MS);
  }

  dispose(): void {
    if (this.#rejoin !== null) this.#d.clock.clearTimeout(this.#rejoin);
    this.#rejoin = null;
  }
}
