// The "Voice and audio" page of the settings: every microphone, output and network setting of the
// voice room in one place.

import { GameMicSection } from '../../native/gamemic/ui/GameMicSection';
import { ConnectionCheckView } from './ConnectionCheckView';
import { useVoiceUi } from './context';
import { DevicePicker } from './DevicePicker';
import { EffectsPicker } from './EffectsPicker';
import { MicrophoneSettings, VirtualMicPicker } from './MicrophoneSettings';
import { SuppressionPicker } from './SuppressionPicker';

export function VoiceAudioPage() {
  const { gameMic } = useVoiceUi();
  return (
    <div className="ct-voice-page">
      <DevicePicker />
      <MicrophoneSettings />
      <SuppressionPicker />
      <VirtualMicPicker />
      {gameMic && <GameMicSection {...gameMic} />}
      <EffectsPicker />
      <ConnectionCheckView />
    </div>
  );
}
