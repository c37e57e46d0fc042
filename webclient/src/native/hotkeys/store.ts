// Hotkey state the interface shows: whether push-to-talk is held, whether the host watches the voice
// hotkeys itself, and whether the user is recording a hotkey (which silences every hotkey).
import { create } from 'zustand';

export interface HotkeyState {
  pttPressed: boolean;
  pttElevated: boolean;
  nativeVoiceHotkeys: boolean;
  recording: boolean;
  setPttPressed: (pressed: boolean) => void;
  setPttElevated: (elevated: boolean) => void;
  setNativeVoiceHotkeys: (native: boolean) => void;
  setRecording: (recording: boolean) => void;
}

export const useHotkeyStore = create<HotkeyState>((set) => ({
  pttPressed: false,
  pttElevated: false,
  nativeVoiceHotkeys: false,
  recording: false,
  setPttPressed: (pttPressed) => set({ pttPressed }),
  setPttElevated: (pttElevated) => set({ pttElevated }),
  setNativeVoiceHotkeys: (nativeVoiceHotkeys) => set({ nativeVoiceHotkeys }),
  setRecording: (recording) => set({ recording }),
}));
