// The people in the room: speaking ring, path (direct / relay / failed), per-user volume and mute.

import { useVoiceStore, type PeerPath } from '../store';
import { useVoiceUi } from './context';
import { useVoiceSettings } from './hooks';

const PATH_TEXT: Record<PeerPath, string> = { direct: 'напрямую', turn: 'через TURN', failed: 'нет связи' };

export function VoiceParticipants({ selfId }: { selfId: string }) {
  const { mesh, settings, displayName } = useVoiceUi();
  const s = useVoiceSettings();
  const peers = useVoiceStore((st) => st.peers);
  const paths = useVoiceStore((st) => st.paths);
  const speaking = useVoiceStore((st) => st.speaking);
  const selfSpeaking = useVoiceStore((st) => st.selfSpeaking);
  const localMutes = useVoiceStore((st) => st.localMutes);
  const stats = useVoiceStore((st) => st.stats);
  const ids = [...new Set([...Object.keys(peers), ...Object.keys(paths)])].sort();
  const name = (id: string) => displayName?.(id) ?? id;
  return (
    <ul className="ct-voice-participants">
      <li className={selfSpeaking ? 'ct-speaking' : undefined} data-user={selfId}>
        <span className="ct-voice-name">{name(selfId)}</span>
      </li>
      {ids.map((id) => {
        const volume = s.userVolumes[id] ?? 1;
        const path = paths[id];
        const st = stats[id];
        return (
          <li key={id} className={speaking[id] ? 'ct-speaking' : undefined} data-user={id}>
            <span className="ct-voice-name">{name(id)}</span>
            <span className="ct-voice-state" data-state={peers[id] ?? 'closed'}>
              {path ? PATH_TEXT[path] : (peers[id] ?? '')}
              {st && st.rttMs !== null ? ` · ${st.rttMs} мс` : ''}
            </span>
            <input
              type="range"
              aria-label={`Громкость ${name(id)}`}
              min={0}
              max={2}
              step={0.05}
              value={volume}
              onChange={(e) => {
                const v = Math.min(2, Math.max(0, Number(e.currentTarget.value)));
                settings.update({ userVolumes: { ...settings.get().userVolumes, [id]: v } });
                mesh.reapplyPlayback();
              }}
            />
            <button
              type="button"
              aria-pressed={localMutes[id] === true}
              onClick={() => mesh.setLocalMute(id, !localMutes[id])}
            >
              {localMutes[id] ? 'Включить' : 'Заглушить'}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
