// Starting, changing and stopping the user's screen share and camera in the voice room, and keeping
// track of what peers share. Native capture is tried first on the desktop program; the browser's
// picker is the fall-back. One screen share at a time; the camera is independent; leaving the room
// ends both.
import type { KeyValueStore } from '../core/storage';
import { screenParams, type EncodingParams } from '../voice/bitrate';
import type { MediaKind } from '../voice/room/mediaPublisher';
import type { VoiceStore } from '../voice/store';
import {
  CAMERA_DENIED_SETTINGS,
  CAMERA_NO_ACCESS,
  CANCELLED,
  cameraConstraints,
  cameraError,
  displayMediaOptions,
  screenError,
  surfaceKind,
  UNSUPPORTED,
  type Surface,
} from './browserCapture';
import {
  startNativeCapture,
  type CaptureEnv,
  type EndReason,
  type NativeCaptureHandle,
} from './nativeCapture';
import {
  contentHint,
  loadQuality,
  loadShareAudio,
  perViewerKbps,
  presetOf,
  saveQuality,
  saveShareAudio,
  type QualityPreset,
} from './presets';
import type { CaptureSource } from './sources';
import type { ShareKind, ShareStore, ViewKind } from './store';
import { classifyStreams, keepStage } from './viewer';

export const NOTICE_EXCLUDED =
  'Демонстрация идёт без звука компьютера: звук самого Tide не удалось исключить, поэтому системный звук выключен, чтобы не было эха.';
export const NOTICE_NO_SOUND = 'Демонстрация идёт без звука (системный звук недоступен для этого источника).';
export const NOTICE_TRACK_ENDED = 'Демонстрация экрана остановлена (источник закрыт или доступ отозван).';
export const NOTICE_WINDOW_CLOSED = 'Окно закрыто — демонстрация остановлена.';
export const NOTICE_SOURCE_GONE = 'Демонстрация остановлена: источник недоступен.';
export const NATIVE_FALLBACK = 'Не удалось захватить источник';

/** The notice after a share started: none with sound, or when native sound was not asked for. */
export function audioNotice(
  hasAudio: boolean,
  native: boolean,
  audioRequested: boolean,
  audioStatus: string,
): string | null {
  if (hasAudio) return null;
  if (native && !audioRequested) return null;
  return audioStatus === 'exclude' ? NOTICE_EXCLUDED : NOTICE_NO_SOUND;
}

/** The part of the voice mesh a share needs. */
export interface ShareMesh {
  readonly currentRoom: string | null;
  readonly peerCount: number;
  publishMedia(kind: MediaKind, stream: MediaStream | null): void;
  addLeaveHook(fn: () => void): () => void;
  reapplyBitrates(): void;
}

export interface ShareDeps {
  mesh: ShareMesh;
  voice: VoiceStore;
  store: ShareStore;
  storage: KeyValueStore;
  /** the native capture environment on the desktop program, else null */
  native: () => CaptureEnv | null;
  getDisplayMedia: ((o: DisplayMediaStreamOptions) => Promise<MediaStream>) | null;
  getUserMedia: ((c: MediaStreamConstraints) => Promise<MediaStream>) | null;
  cameraDevice: () => string;
  cameraPermission?: () => Promise<string>;
  startNative?: typeof startNativeCapture;
  /** the pointer overlay closes when sharing stops */
  onShareStopped?: () => void;
  now?: () => number;
  report?: (what: string, e: unknown) => void;
}

interface ActiveShare {
  stream: MediaStream;
  native: NativeCaptureHandle | null;
  preset: QualityPreset;
}

export interface StartOptions {
  source?: CaptureSource | null;
  audio?: boolean;
  surface?: Surface;
}

export const STAGE_CHECK_MS = 1000;

export class ShareController {
  private readonly d: ShareDeps;
  private share: ActiveShare | null = null;
  private cameraStream: MediaStream | null = null;
  private readonly unhook: () => void;
  private readonly unsubVoice: () => void;
  private stageMissingSince: number | null = null;
  private stageTimer: ReturnType<typeof setInterval> | null = null;

  constructor(deps: ShareDeps) {
    this.d = deps;
    deps.store.setState({
      quality: loadQuality(deps.storage).key,
      audio: loadShareAudio(deps.storage),
    });
    this.unhook = deps.mesh.addLeaveHook(() => {
      this.stopScreenShare();
      this.stopCamera();
      deps.store.setState({ remote: {}, viewing: null, viewingKind: null });
    });
    this.unsubVoice = deps.voice.subscribe((s, prev) => {
      if (s.peers !== prev.peers) this.dropGonePeers(s.peers);
    });
  }

  private now(): number {
    return (this.d.now ?? Date.now)();
  }

  private notice(text: string): void {
    this.d.voice.setState({ notice: text });
  }

  get sharing(): boolean {
    return this.share !== null;
  }

  get preset(): QualityPreset {
    return presetOf(this.d.store.getState().quality);
  }

  setAudio(on: boolean): void {
    saveShareAudio(this.d.storage, on);
    this.d.store.setState({ audio: on });
  }

  // ---- the user's screen ----

  async startScreenShare(o: StartOptions = {}): Promise<boolean> {
    const st = this.d.store.getState();
    const room = this.d.mesh.currentRoom;
    if (!room || this.share || st.starting) return false;
    this.d.store.setState({ starting: true });
    try {
      return await this.start(room, o);
    } finally {
      this.d.store.setState({ starting: false });
    }
  }

  private async start(room: string, o: StartOptions): Promise<boolean> {
    const preset = this.preset;
    const audio = o.audio ?? this.d.store.getState().audio;
    let stream: MediaStream | null = null;
    let native: NativeCaptureHandle | null = null;
    let kind: ShareKind = 'unknown';
    let earlyEnd: EndReason | null = null;
    const env = o.source ? this.d.native() : null;
    if (o.source && env) {
      try {
        native = await (this.d.startNative ?? startNativeCapture)(env, {
          source: o.source,
          audio,
          width: preset.width,
          height: preset.height,
          fps: preset.fps,
          onEnded: (end) => {
            if (!native) earlyEnd = end;
            else if (this.share?.native === native) this.nativeEnded(end);
          },
        });
        stream = native.stream;
        kind = o.source.kind;
      } catch (e) {
        const msg = e instanceof Error && e.message ? e.message : NATIVE_FALLBACK;
        this.notice(`${msg}. Открываю системный выбор…`);
      }
    }
    if (!stream) {
      if (!this.d.getDisplayMedia) {
        this.notice(UNSUPPORTED);
        return false;
      }
      try {
        stream = await this.d.getDisplayMedia(displayMediaOptions(preset, o.surface ?? 'window'));
      } catch (e) {
        this.notice(screenError(e) ?? CANCELLED);
        return false;
      }
      const settings = stream.getVideoTracks()[0]?.getSettings?.() as { displaySurface?: string } | undefined;
      kind = surfaceKind(settings?.displaySurface);
    }
    if (this.d.mesh.currentRoom !== room || earlyEnd) {
      for (const t of stream.getTracks()) t.stop();
      native?.stop();
      if (earlyEnd)
        this.notice((earlyEnd as EndReason).reason === 'closed' ? NOTICE_WINDOW_CLOSED : NOTICE_SOURCE_GONE);
      return false;
    }
    const share: ActiveShare = { stream, native, preset };
    this.share = share;
    const video = stream.getVideoTracks()[0];
    if (video) {
      video.contentHint = contentHint(preset);
      video.addEventListener('ended', () => {
        if (this.share === share) this.stopScreenShare(NOTICE_TRACK_ENDED);
      });
    }
    this.d.mesh.publishMedia('screen', stream);
    const hasAudio = stream.getAudioTracks().length > 0;
    const notice = audioNotice(hasAudio, native !== null, audio, native?.audioStatus ?? 'failed');
    if (notice) this.notice(notice);
    this.d.store.setState({ own: stream, kind, source: native ? (o.source ?? null) : null });
    if (!room.startsWith('call:')) this.viewStream('self', 'screen');
    return true;
  }

  private nativeEnded(end: EndReason): void {
    if (end.reason === 'stopped') return;
    this.stopScreenShare(end.reason === 'closed' ? NOTICE_WINDOW_CLOSED : NOTICE_SOURCE_GONE);
  }

  stopScreenShare(message?: string): void {
    const share = this.share;
    if (!share) return;
    this.share = null;
    this.d.mesh.publishMedia('screen', null);
    for (const t of share.stream.getTracks()) t.stop();
    share.native?.stop();
    const st = this.d.store.getState();
    const ownOnStage = st.viewing === 'self' && st.viewingKind === 'screen';
    this.d.store.setState({
      own: null,
      kind: null,
      source: null,
      ...(ownOnStage ? { viewing: null, viewingKind: null } : {}),
    });
    if (message) this.notice(message);
    this.d.onShareStopped?.();
  }

  setShareQuality(key: string): void {
    const preset = saveQuality(this.d.storage, key);
    this.d.store.setState({ quality: preset.key });
    const share = this.share;
    if (!share) return;
    share.preset = preset;
    share.native?.setParams({ width: preset.width, height: preset.height, fps: preset.fps });
    const video = share.stream.getVideoTracks()[0];
    if (video) {
      video.contentHint = contentHint(preset);
      const cap = (v: number) => ({ ideal: v, max: v });
      video
        .applyConstraints({
          width: cap(preset.width),
          height: cap(preset.height),
          frameRate: cap(preset.fps),
        })
        .catch(() => undefined);
    }
    this.d.mesh.reapplyBitrates();
  }

  /** Sender parameters of the screen for the room size and one connection's loss. */
  screenEncoding(others: number, lossPct: number): EncodingParams | null {
    const share = this.share;
    if (!share) return null;
    const p = share.preset;
    const video = share.stream.getVideoTracks()[0];
    const captured = (video?.getSettings?.().height as number | undefined) ?? p.height;
    return screenParams(perViewerKbps(p.kbps, others), p.fps, p.height, captured, lossPct);
  }

  // ---- the camera ----

  async toggleCamera(): Promise<boolean> {
    if (this.cameraStream) {
      this.stopCamera();
      return false;
    }
    const room = this.d.mesh.currentRoom;
    if (!room) return false;
    if (!this.d.getUserMedia) {
      this.notice(CAMERA_NO_ACCESS);
      return false;
    }
    try {
      if ((await this.d.cameraPermission?.()) === 'denied') {
        this.notice(CAMERA_DENIED_SETTINGS);
        return false;
      }
    } catch {
      // the permission query is unsupported: ask the device itself
    }
    let stream: MediaStream;
    try {
      stream = await this.d.getUserMedia(cameraConstraints(this.d.cameraDevice()));
    } catch (e) {
      this.notice(cameraError(e));
      return false;
    }
    if (this.d.mesh.currentRoom !== room || this.cameraStream) {
      for (const t of stream.getTracks()) t.stop();
      return false;
    }
    for (const t of stream.getVideoTracks()) t.contentHint = 'motion';
    this.cameraStream = stream;
    this.d.mesh.publishMedia('camera', stream);
    this.d.store.setState({ camera: stream });
    return true;
  }

  stopCamera(): void {
    const stream = this.cameraStream;
    if (!stream) return;
    this.cameraStream = null;
    this.d.mesh.publishMedia('camera', null);
    for (const t of stream.getTracks()) t.stop();
    const st = this.d.store.getState();
    const onStage = st.viewing === 'self' && st.viewingKind === 'camera';
    this.d.store.setState({ camera: null, ...(onStage ? { viewing: null, viewingKind: null } : {}) });
  }

  // ---- what others share ----

  /** An incoming screen or camera stream of a peer (from the mesh). */
  onRemoteMedia(peerId: string, stream: MediaStream, track: MediaStreamTrack): void {
    const refresh = () => this.touchRemote(peerId);
    track.addEventListener?.('ended', refresh);
    track.addEventListener?.('mute', refresh);
    track.addEventListener?.('unmute', refresh);
    const list = this.d.store.getState().remote[peerId] ?? [];
    if (!list.includes(stream)) {
      stream.addEventListener?.('removetrack', refresh);
      stream.addEventListener?.('addtrack', refresh);
    }
    this.d.store.setState((s) => ({
      remote: { ...s.remote, [peerId]: list.includes(stream) ? [...list] : [...list, stream] },
    }));
  }

  private touchRemote(peerId: string): void {
    this.d.store.setState((s) =>
      s.remote[peerId] ? { remote: { ...s.remote, [peerId]: [...s.remote[peerId]] } } : {},
    );
  }

  private dropGonePeers(peers: Record<string, unknown>): void {
    const remote = this.d.store.getState().remote;
    const gone = Object.keys(remote).filter((id) => !(id in peers));
    if (!gone.length) return;
    const next = { ...remote };
    for (const id of gone) delete next[id];
    this.d.store.setState({ remote: next });
  }

  /** A peer's screen and camera as the viewer shows them. */
  streamsOf(peerId: string): { screen: MediaStream | null; camera: MediaStream | null } {
    const list = this.d.store.getState().remote[peerId] ?? [];
    return classifyStreams(list, this.d.voice.getState().remoteMedia[peerId]);
  }

  // ---- the stage ----

  viewStream(userId: string | null, kind: ViewKind = 'screen'): void {
    this.d.store.setState({ viewing: userId, viewingKind: userId ? kind : null });
    this.stageMissingSince = null;
    if (this.stageTimer) clearInterval(this.stageTimer);
    this.stageTimer = null;
    if (userId && userId !== 'self') this.stageTimer = setInterval(() => this.checkStage(), STAGE_CHECK_MS);
  }

  /** A peer's share that went missing stays on the stage while the peer still declares it, up to 20 s. */
  checkStage(): void {
    const { viewing, viewingKind } = this.d.store.getState();
    if (!viewing || viewing === 'self' || !viewingKind) return;
    const present = this.streamsOf(viewing)[viewingKind] !== null;
    const declared = this.d.voice.getState().remoteMedia[viewing]?.[viewingKind] != null;
    const now = this.now();
    if (present) this.stageMissingSince = null;
    else if (this.stageMissingSince === null) this.stageMissingSince = now;
    if (!keepStage(present, declared, this.stageMissingSince, now)) this.viewStream(null);
  }

  dispose(): void {
    this.stopScreenShare();
    this.stopCamera();
    this.viewStream(null);
    this.unhook();
    this.unsubVoice();
  }
}
