// The members under a voice channel in the channel list: name, avatar with the speaking ring (for
// the room the user is in, where the mesh knows who speaks), and their mute and deafen.

import type { MemberVoiceFlags } from '../roster';
import { useVoiceStore } from '../store';
import { VoiceAvatar, VoiceFlags } from './MemberBits';

export function ChannelVoiceMembers({
  channelId,
  selfId,
  states,
  nameOf,
}: {
  channelId: string;
  selfId: string | null;
  states: Record<string, MemberVoiceFlags & { user_id: string }>;
  nameOf: (userId: string) => string;
}) {
  const current = useVoiceStore((s) => s.channelId === channelId && !s.joining);
  const speaking = useVoiceStore((s) => s.speaking);
  const selfSpeaking = useVoiceStore((s) => s.selfSpeaking);
  const members = Object.values(states)
    .filter((v) => v.channel_id === channelId)
    .map((v) => ({ v, name: nameOf(v.user_id) }))
    .sort((a, b) => a.name.localeCompare(b.name));
  if (members.length === 0) return null;
  return (
    <ul className="voice-users">
      {members.map(({ v, name }) => {
        const talking = current && (v.user_id === selfId ? selfSpeaking : speaking[v.user_id] === true);
        return (
          <li key={v.user_id} data-user={v.user_id} data-speaking={talking}>
            <VoiceAvatar name={name} speaking={talking} size={20} />
            <span className="ct-voice-name">{name}</span>
            <VoiceFlags
              f={{
                muted: v.muted,
                deafened: v.deafened,
                serverMuted: v.server_muted,
                serverDeafened: v.server_deafened === true,
              }}
            />
          </li>
        );
      })}
    </ul>
  );
}
