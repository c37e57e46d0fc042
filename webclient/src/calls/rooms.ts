// The voice room of a direct call: "call:" and the conversation's id.
export const CALL_ROOM_PREFIX = 'call:';
export const callRoom = (channelId: string) => CALL_ROOM_PREFIX + channelId;
export const callOfRoom = (room: string | null): string | null =>
  room?.startsWith(CALL_ROOM_PREFIX) ? room.slice(CALL_ROOM_PREFIX.length) : null;
