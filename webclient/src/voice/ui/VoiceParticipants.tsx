// The people in the room: avatar with a speaking ring, each member's own and the server's mute and
// deafen, the connection's quality on hover, per-user volume and local mute.

import { useMemo } from 'react';
import { buildRoster, qualityLines, type MemberVoiceFlags, type RosterEntry } from '../roster';
import { useVoiceStore } from '../store';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';
import { VoiceAvatar, VoiceFlags } from './MemberBits';

const EMPTY: Record<string, MemberVoiceFlags> = {};

export function VoiceParticipants({
  selfId,
  roomId,
  states = EMPTY,
}: {
  selfId: string;
  roomId: string;
  /** the gateway's voice states by user id */
  states?: Record<string, MemberVoiceFlags>;
}) {
  const { displayName, avatarOf } = useVoiceUi();
  const peers = useVoiceStore((st) => st.peers);
  const paths = useVoiceStore((st) => st.paths);
  const speaking = useVoiceStore((st) => st.speaking);
  const selfSpeaking = useVoiceStore((st) => st.selfSpeaking);
  const localMutes = useVoiceStore((st) => st.localMutes);
  const stats = useVoiceStore((st) => st.stats);
  const muted = useVoiceStore((st) => st.muted);
  const deafened = useVoiceStore((st) => st.deafened);
  const serverMuted = useVoiceStore((st) => st.serverMuted);
  const inRoom = useVoiceStore((st) => st.channelId === roomId);
  const roster = useMemo(
    () =>
      buildRoster({
        selfId,
        roomId,
        room: inRoom
          ? { peers, paths, speaking, selfSpeaking, stats, localMutes, muted, deafened, serverMuted }
          : // Looking at a room we are not in: only the gateway knows who is there.
            {
              peers: {},
              paths: {},
              speaking: {},
              selfSpeaking: false,
              stats: {},
              localMutes,
              muted: false,
              deafened: false,
              serverMuted: false,
            },
        states,
        nameOf: (id) => displayName?.(id) ?? id,
      }),
    [
      selfId,
      roomId,
      inRoom,
      peers,
      paths,
      speaking,
      selfSpeaking,
      stats,
      localMutes,
      muted,
      deafened,
      serverMuted,
      states,
      displayName,
    ],
  );
  const shown = inRoom ? roster : roster.filter((e) => !e.self);
  if (shown.length === 0) return <p className="ct-voice-empty">В канале пока никого нет</p>;
  return (
    <ul className="ct-voice-participants">
      {shown.map((e) => (
        <Member key={e.id} e={e} avatar={avatarOf?.(e.id) ?? null} />
      ))}
    </ul>
  );
}

function Member({ e, avatar }: { e: RosterEntry; avatar: string | null }) {
  const { mesh, settings } = useVoiceUi();
  const s = useVoiceSettings();
  const volume = s.userVolumes[e.id] ?? 1;
  const card = e.quality ? qualityLines(e.quality) : null;
  return (
    <li
      className={e.speaking ? 'ct-voice-member ct-speaking' : 'ct-voice-member'}
      data-user={e.id}
      data-speaking={e.speaking}
      data-conn={e.conn ?? undefined}
      tabIndex={card ? 0 : undefined}
    >
      <VoiceAvatar name={e.name} url={avatar} speaking={e.speaking} />
      <span className="ct-voice-name">
        {e.name}
        {e.self && <span className="ct-voice-you"> (вы)</span>}
      </span>
      <VoiceFlags f={e} />
      {e.quality && (
        <span className="ct-voice-quality" data-level={e.quality.level} aria-label={card!.join(', ')}>
          <span className="ct-voice-bars" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span className="ct-voice-card" role="tooltip">
            {card!.map((line) => (
              <span key={line}>{line}</span>
            ))}
          </span>
        </span>
      )}
      {!e.self && (
        <span className="ct-voice-member-controls">
          <input
            type="range"
            aria-label={`Громкость ${e.name}`}
            min={0}
            max={2}
            step={0.05}
            value={volume}
            onChange={(ev) => {
              const v = Math.min(2, Math.max(0, Number(ev.currentTarget.value)));
              settings.update({ userVolumes: { ...settings.get().userVolumes, [e.id]: v } });
              mesh.reapplyPlayback();
            }}
          />
          <button
            type="button"
            className="btn small secondary"
            aria-pressed={e.localMute}
            onClick={() => mesh.setLocalMute(e.id, !e.localMute)}
          >
            {e.localMute ? 'Включить' : 'Заглушить'}
          </button>
        </span>
      )}
    </li>
  );
}
