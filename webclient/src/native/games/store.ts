// The running game the activity line shows, and game quiet mode's state.
import { create } from 'zustand';

export interface GameState {
  game: string | null;
  gameSince: number | null;
  quietActive: boolean;
  quietLabel: string | null;
  setGame: (game: string | null, since: number | null) => void;
  setQuiet: (active: boolean, label: string | null) => void;
}

export const useGameStore = create<GameState>((set) => ({
  game: null,
  gameSince: null,
  quietActive: false,
  quietLabel: null,
  setGame: (game, gameSince) => set({ game, gameSince }),
  setQuiet: (quietActive, quietLabel) => set({ quietActive, quietLabel }),
}));
