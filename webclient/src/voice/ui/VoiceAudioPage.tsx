// The "Voice and audio" page of the settings: every microphone, output and network setting of the
// voice room in one place.

import { ConnectionCheckView } from './ConnectionCheckView';
import { DevicePicker } from './DevicePicker';
import { EffectsPicker } from './EffectsPicker';
import { MicrophoneSettings, VirtualMicPicker } from './MicrophoneSettings';
import { SuppressionPicker } from './SuppressionPicker';

export function VoiceAudioPage() {
  return (
    <div className="ct-voice-page">
      <DevicePicker />
      <MicrophoneSettings />
      <SuppressionPicker />
      <VirtualMicPicker />
      <EffectsPicker />
      <ConnectionCheckView />
    </div>
  );
}
