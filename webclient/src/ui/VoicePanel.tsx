// The voice room of the selected voice channel: controls, the people in it, and the soundpad. The
// voice settings live on their own settings page.
import { useMemo, useState } from 'react';
import { VoiceControls, VoiceParticipants, VoiceUiContext, type VoiceUi } from '../voice/ui';
import { detectHost, isDesktopHost } from '../native/host';
import { ShareScreens } from '../share/ui/ShareStage';
import { SoundpadPanel, type SoundpadPrefsAccess } from '../soundpad/ui/SoundpadPanel';
import { LanPanel } from '../lan/ui/LanPanel';
import { useVoiceStore } from '../voice/store';
import { useChat, useServices, useSession } from './hooks';

export function useVoiceUiValue(): VoiceUi | null {
  const wiring = useServices().main?.voice ?? null;
  const gameMic = useServices().main?.gameMic;
  const session = useServices().session;
  return useMemo(
    () =>
      wiring && {
        mesh: wiring.system.mesh,
        settings: wiring.settings,
        check: wiring.system.check,
        displayName: wiring.displayName,
        // Only the user's own picture is known to the client; the others show their initials.
        avatarOf: (id: string) => {
          const s = session.getState();
          return id === s.userId ? (s.user?.avatar_url ?? null) : null;
        },
        micTest: wiring.system.micTest,
        listOutputs: wiring.system.listOutputs,
        gameMic,
      },
    [wiring, session, gameMic],
  );
}

export function VoicePanel({
  roomId,
  roomName,
  onSettings,
}: {
  roomId: string;
  roomName: string;
  /** opens the "Voice and audio" settings page */
  onSettings?: () => void;
}) {
  const ui = useVoiceUiValue();
  const selfId = useSession((s) => s.userId) ?? '';
  const states = useChat((s) => s.voiceStates);
  const [showSoundpad, setShowSoundpad] = useState(false);
  const [showLan, setShowLan] = useState(false);
  const inRoom = useVoiceStore((v) => v.channelId !== null && !v.joining);
  const settings = useServices().settings;
  const prefs = useMemo<SoundpadPrefsAccess>(
    () => ({
      get: () => settings.getState(),
      update: (patch) => settings.getState().update(patch),
      subscribe: (l) => settings.subscribe(l),
    }),
    [settings],
  );
  const soundpad = useServices().main?.soundpad ?? null;
  const share = useServices().main?.share ?? null;
  const mesh = useServices().main?.voice.system.mesh ?? null;
  const lan = useServices().main?.lan ?? null;
  const inThisRoom = useVoiceStore((v) => v.channelId === roomId && !v.joining);
  if (!ui) return null;
  return (
    <VoiceUiContext.Provider value={ui}>
      <section className="voice-panel" aria-label="Голосовой канал">
        <VoiceControls roomId={roomId} roomName={roomName} />
        <VoiceParticipants selfId={selfId} roomId={roomId} states={states} />
        {share && inThisRoom && (
          <ShareScreens
            system={share}
            settings={settings}
            selfId={selfId}
            displayName={ui.displayName ?? ((id) => id.slice(0, 8))}
            phone={detectHost() === 'phone'}
            sendPointer={(to, x, y) => void mesh?.sendPointer(to, x, y)}
          />
        )}
        <div className="row">
          {onSettings && (
            <button type="button" className="btn small secondary" onClick={onSettings}>
              Настройки голоса
            </button>
          )}
          {soundpad && (
            <button
              type="button"
              className="btn small secondary"
              aria-expanded={showSoundpad}
              onClick={() => setShowSoundpad(!showSoundpad)}
            >
              Саундпад
            </button>
          )}
          {lan && (
            <button
              type="button"
              className="btn small secondary"
              aria-expanded={showLan}
              onClick={() => setShowLan(!showLan)}
            >
              LAN-комната
            </button>
          )}
        </div>
        {lan && showLan && <LanPanel system={lan} channelId={roomId} channelName={roomName} />}
        {soundpad && showSoundpad && (
          <SoundpadPanel system={soundpad} prefs={prefs} inRoom={inRoom} desktop={isDesktopHost()} />
        )}
      </section>
    </VoiceUiContext.Provider>
  );
}
