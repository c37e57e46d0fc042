// Pairwise roles. Both sides compute the same answer from the two ids, so exactly one side of a
// pair is polite (yields in a glare) and the other opens the side channel.

export function isPolite(selfId: string, peerId: string): boolean {
  return selfId > peerId;
}

/** Other participants allowed in one room (13 people with the user). */
export const MAX_OTHERS = 12;
export const TOO_MANY_MESSAGE = 'Слишком много участников в голосе (макс. 13)';

export function canAddPeer(currentConnections: number): boolean {
  return currentConnections < MAX_OTHERS;
}
