// Who gets mailbox copies of a channel's operations. Large servers are left to the mesh: sealing a
// box per device for every member of a big channel would flood the service for little gain.
import { P } from '../../perms/bits';
import { has, type AccessSnapshot } from '../../perms/snapshot';

export const MIN_AUDIENCE = 2;
export const MAX_AUDIENCE = 20;

/** What the mailbox needs to know about the room a channel belongs to. */
export type ChannelRoom =
  | { kind: 'dm'; members: readonly string[] }
  | {
      kind: 'server';
      members: readonly string[];
      /** Marked private: without a snapshot nobody can tell who may view it. */
      isPrivate: boolean;
      snapshot: AccessSnapshot | null;
    };

/** The room of a channel; null when this device does not know the channel. */
export type RoomOf = (channel: string) => ChannelRoom | null;

/** The users (the signed-in user among them) whose devices get the channel's mail. */
export function audience(room: ChannelRoom | null, channel: string, now: number): string[] {
  if (!room) return [];
  if (room.kind === 'dm') return [...new Set(room.members)];
  let users: string[];
  if (room.snapshot) {
    const snap = room.snapshot;
    const candidates = new Set([...room.members, ...snap.members.map((m) => m.user_id)]);
    users = [...candidates].filter((u) => has(snap, u, P.VIEW_CHANNEL, channel, now));
  } else {
    users = room.isPrivate ? [] : [...new Set(room.members)];
  }
  return users.length >= MIN_AUDIENCE && users.length <= MAX_AUDIENCE ? users : [];
}
