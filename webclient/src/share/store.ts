// The share state the screens read: the chosen quality and sound switch, the user's own share and
// camera, what the stage shows, and the media streams that came in from each peer. Only the share
// controller writes it.
import { create } from 'zustand';
import type { CaptureSource } from './sources';

export type ShareKind = 'screen' | 'window' | 'unknown';
export type ViewKind = 'screen' | 'camera';

export interface ShareState {
  quality: string;
  audio: boolean;
  starting: boolean;
  /** the user's own screen share */
  own: MediaStream | null;
  kind: ShareKind | null;
  /** the native source being shared (the pointer overlay follows it) */
  source: CaptureSource | null;
  camera: MediaStream | null;
  /** a user id, "self", or null for no stage */
  viewing: string | null;
  viewingKind: ViewKind | null;
  /** incoming media streams per peer; the array is replaced whenever one of them changes */
  remote: Record<string, MediaStream[]>;
  nativeSupported: boolean;
}

export const initialShareState: ShareState = {
  quality: '1080p30',
  audio: true,
  starting: false,
  own: null,
  kind: null,
  source: null,
  camera: null,
  viewing: null,
  viewingKind: null,
  remote: {},
  nativeSupported: false,
};

export const useShareStore = create<ShareState>()(() => ({ ...initialShareState }));

export type ShareStore = typeof useShareStore;
