export { VoiceUiContext, type SettingsAccess, type VoiceUi } from './context';
export { ConnectionCheckView } from './ConnectionCheckView';
export { DevicePicker } from './DevicePicker';
export { EffectsPicker } from './EffectsPicker';
export { SuppressionPicker } from './SuppressionPicker';
export { VoiceControls } from './VoiceControls';
export { VoiceParticipants } from './VoiceParticipants';
