// The connected-voice bar above the user panel: the room the user is in, how good the link is, and
// leaving; shown on every screen while connected.
import { useVoiceStore } from '../voice/store';
import { QUALITY_TEXT, voiceQuality } from './frame';
import { useServices } from './hooks';

export function VoiceBar() {
  const { main, chat } = useServices();
  const channelId = useVoiceStore((s) => s.channelId);
  const channelName = useVoiceStore((s) => s.channelName);
  const joining = useVoiceStore((s) => s.joining);
  const quality = useVoiceStore((s) => voiceQuality(s.stats, s.paths));
  if (!channelId || !main) return null;
  const goTo = () => {
    const s = chat.getState();
    for (const g of Object.values(s.guilds))
      if (g.channels.some((c) => c.id === channelId)) {
        s.selectGuild(g.id);
        s.selectChannel(channelId);
        return;
      }
  };
  return (
    <section className="voice-bar" aria-label="Голосовое подключение" data-testid="voice-bar">
      <div className="voice-bar-info">
        <span className={`voice-bar-state ${quality ?? 'none'}`}>
          {joining ? 'Подключение…' : quality ? QUALITY_TEXT[quality] : 'Голос подключён'}
        </span>
        <button type="button" className="link voice-bar-room" onClick={goTo} data-i18n-skip="">
          {channelName ?? channelId}
        </button>
      </div>
      <button
        type="button"
        className="btn small danger"
        aria-label="Отключиться от голосового канала"
        title="Отключиться"
        onClick={() => main.voice.system.mesh.leave()}
      >
        ✕
      </button>
    </section>
  );
}
