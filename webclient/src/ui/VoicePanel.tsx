// The voice room of the selected voice channel: controls, participants, and the voice settings.
import { useMemo, useState } from 'react';
import {
  ConnectionCheckView,
  DevicePicker,
  EffectsPicker,
  SuppressionPicker,
  VoiceControls,
  VoiceParticipants,
  VoiceUiContext,
  type VoiceUi,
} from '../voice/ui';
import { detectHost, isDesktopHost } from '../native/host';
import { ShareScreens } from '../share/ui/ShareStage';
import { SoundpadPanel, type SoundpadPrefsAccess } from '../soundpad/ui/SoundpadPanel';
import { useVoiceStore } from '../voice/store';
import { useServices, useSession } from './hooks';

export function useVoiceUiValue(): VoiceUi | null {
  const wiring = useServices().main?.voice ?? null;
  return useMemo(
    () =>
      wiring && {
        mesh: wiring.system.mesh,
        settings: wiring.settings,
        check: wiring.system.check,
        displayName: wiring.displayName,
      },
    [wiring],
  );
}

export function VoicePanel({ roomId, roomName }: { roomId: string; roomName: string }) {
  const ui = useVoiceUiValue();
  const selfId = useSession((s) => s.userId) ?? '';
  const [showSettings, setShowSettings] = useState(false);
  const [showSoundpad, setShowSoundpad] = useState(false);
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
  const inThisRoom = useVoiceStore((v) => v.channelId === roomId && !v.joining);
  if (!ui) return null;
  return (
    <VoiceUiContext.Provider value={ui}>
      <section className="voice-panel" aria-label="Голосовой канал">
        <VoiceControls roomId={roomId} roomName={roomName} />
        <VoiceParticipants selfId={selfId} />
        {share && inThisRoom && (
          <ShareScreens
            system={share}
            settings={settings}
            selfId={selfId}
            displayName={ui.displayName ?? ((id) => id.slice(0, 8))}
            phone={detectHost() === 'phone'}
          />
        )}
        <button
          type="button"
          className="btn small secondary"
          aria-expanded={showSettings}
          onClick={() => setShowSettings(!showSettings)}
        >
          Настройки голоса
        </button>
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
        {soundpad && showSoundpad && (
          <SoundpadPanel system={soundpad} prefs={prefs} inRoom={inRoom} desktop={isDesktopHost()} />
        )}
        {showSettings && (
          <div className="voice-settings">
            <DevicePicker />
            <SuppressionPicker />
            <EffectsPicker />
            <ConnectionCheckView />
          </div>
        )}
      </section>
    </VoiceUiContext.Provider>
  );
}
