// Which mesh room a voice room belongs to, for relaying who speaks in it.
import { callOfRoom } from '../calls/rooms';
import type { CommunityStore } from '../community/store';

/** Voice channels belong to their server's room; a call room "call:<conversation>" to the conversation. */
export function voiceRoomOf(community: CommunityStore): (voiceChannel: string) => string | null {
  return (voiceChannel) => {
    const s = community.getState();
    const dm = callOfRoom(voiceChannel);
    if (dm !== null) return s.dms.some((d) => d.id === dm) ? dm : null;
    for (const id of s.guildOrder)
      if (s.guilds[id]?.channels.some((c) => c.id === voiceChannel && c.type === 'voice')) return id;
    return null;
  };
}

export interface OwnVoice {
  channelId: string | null;
  selfSpeaking: boolean;
}

/** Tells the members of the voice room's server or conversation when we start and stop speaking,
 *  so their channel lists show it without being in the room. Answers the clean-up. */
export function relayOwnSpeaking(
  voice: { getState(): OwnVoice; subscribe(fn: (st: OwnVoice) => void): () => void },
  engine: { relaySpeaking(room: string, speaking: boolean): void },
): () => void {
  let room: string | null = null;
  let speaking = false;
  const follow = (st: OwnVoice) => {
    const nextSpeaking = st.channelId !== null && st.selfSpeaking;
    if (st.channelId !== room) {
      if (room !== null && speaking) engine.relaySpeaking(room, false);
      room = st.channelId;
      speaking = nextSpeaking;
      if (room !== null && speaking) engine.relaySpeaking(room, true);
      return;
    }
    if (nextSpeaking === speaking) return;
    speaking = nextSpeaking;
    if (room !== null) engine.relaySpeaking(room, speaking);
  };
  const off = voice.subscribe(follow);
  follow(voice.getState());
  return () => {
    off();
    if (room !== null && speaking) engine.relaySpeaking(room, false);
  };
}
