// The voice room of the selected voice channel: controls, participants, and the voice settings.
import { useMemo, useState } from 'react';
import { getMainWindow } from '../boot/mainWindow';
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
import { useSession } from './hooks';

export function useVoiceUiValue(): VoiceUi | null {
  const wiring = getMainWindow()?.voice ?? null;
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
  if (!ui) return null;
  return (
    <VoiceUiContext.Provider value={ui}>
      <section className="voice-panel" aria-label="Голосовой канал">
        <VoiceControls roomId={roomId} roomName={roomName} />
        <VoiceParticipants selfId={selfId} />
        <button
          type="button"
          className="btn small secondary"
          aria-expanded={showSettings}
          onClick={() => setShowSettings(!showSettings)}
        >
          Настройки голоса
        </button>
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
