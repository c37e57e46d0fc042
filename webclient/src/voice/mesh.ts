// The voice room: joining and leaving, one peer connection per other participant, signal routing,
// the side channel and statistics. What this user sends lives in the media publisher, keeping each
// connection alive (watchdog, restarts, the relay) in peer health. Everything runs on the page's
// event loop; every timer belongs to the room or to one peer and dies with it.

import { isPermissionError } from '../audio/capture';
import { MIC_LOST_NOTICE, micSwitchError, type MicSettings } from '../audio/microphone';
import type { SoundpadMixer } from '../audio/mixer';
import type { EncodingParams } from './bitrate';
import { buildIceConfig } from './iceConfig';
import { lossNeedsReapply, LossyWindow, smoothLoss } from './loss';
import { PeerLink, type SignalKind } from './peer';
import { PeerSession } from './peerSession';
import type {
  ApiClient,
  JoinGuard,
  NetworkInfo,
  SignalingTransport,
  VoiceHostHooks,
  VoiceSettings,
} from './ports';
import { RelayList, type IceServerEntry } from './relayList';
import { canAddPeer, isPolite, TOO_MANY_MESSAGE } from './roles';
import { adjustOpusSdp, packetTimeMs } from './sdp';
import { clipNotice, META_LABEL, parseMeta, PointerPingPolicy, type MetaMessage } from './sideChannel';
import { MediaPublisher, type MediaKind } from './room/mediaPublisher';
import { NetworkWatch } from './room/networkWatch';
import { PeerHealth } from './room/peerHealth';
import { SpeakingDetector } from './room/speakingDetector';
import { StatsLoop } from './room/statsLoop';
import { interpretStats } from './stats';
import { initialVoiceState, setIn, type VoiceStore } from './store';
import { Playback } from './playback';

export const PERMISSION_MESSAGE_PHONE = 'Нет доступа к микрофону. Разрешите его в настройках приложения.';
export const PERMISSION_MESSAGE_BROWSER = 'Нет доступа к микрофону. Разрешите его в настройках браузера.';
export const VOICE_STATE_EVERY_MS = 45_000;
export { STATS_EVERY_MS } from './room/statsLoop';
export const RESET_GRACE_MS = 3000;

/** The outgoing voice as the mesh sees it (the microphone session of the audio folder). */
export interface MicrophoneLike {
  start(s: MicSettings): Promise<void>;
  readonly track: MediaStreamTrack | null;
  readonly stream: MediaStream | null;
  setGate(muted: boolean, pttEnabled: boolean, pttPressed: boolean): boolean;
  apply(s: MicSettings, force?: boolean): Promise<void>;
  release(): void;
  onTrackChanged: ((track: MediaStreamTrack | null, stream: MediaStream | null) => void) | null;
  onLost: (() => void) | null;
}

export interface MeshDeps {
  transport: () => SignalingTransport | null;
  api: ApiClient;
  selfId: () => string | null;
  settings: () => VoiceSettings;
  store: VoiceStore;
  microphone: () => MicrophoneLike;
  network: () => NetworkInfo;
  joinGuard?: JoinGuard;
  hooks?: VoiceHostHooks;
  createPeerConnection?: (cfg: RTCConfiguration) => RTCPeerConnection;
  playback?: Playback;
  relayList?: RelayList;
  rewriteRelayUrl?: (url: string) => string;
  defaultRelay?: IceServerEntry | null;
  serverVoiceKbps?: () => number | null;
  /** ids of the user's own outgoing screen and camera streams (screen sharing lives elsewhere) */
  localMedia?: () => { screen: string | null; camera: string | null };
  pointerPingsOff?: () => boolean;
  selfSharesScreen?: () => boolean;
  /** incoming screen or camera media of a peer */
  onRemoteMedia?: (peerId: string, stream: MediaStream, track: MediaStreamTrack) => void;
  onMeme?: (peerId: string, id: string) => void;
  onPointer?: (peerId: string, to: string, x: number, y: number) => void;
  displayName?: (userId: string) => string;
  createMixer?: () => SoundpadMixer;
  /** screen sender parameters for the current room size and loss (the share presets live elsewhere) */
  screenEncoding?: (others: number, lossPct: number) => EncodingParams | null;
  /** the outgoing processed stream changed (null after leaving): feeds the virtual-microphone route */
  onOutgoingStream?: (stream: MediaStream | null) => void;
  /** the outgoing voice opened or closed (mute, push-to-talk) */
  onGate?: (open: boolean) => void;
  /** the analyser context for speaking detection */
  createAnalyserContext?: () => AudioContext;
  now?: () => number;
  report?: (what: string, e: unknown) => void;
}

type Peer = PeerSession;

type Dispatch = Record<string, unknown>;

export class VoiceMesh {
  private readonly d: MeshDeps;
  private readonly store: VoiceStore;
  readonly relays: RelayList;
  private readonly lossy = new LossyWindow();
  private readonly pings = new PointerPingPolicy();
  private readonly playback: Playback;
  private readonly peers = new Map<string, Peer>();
  private readonly recalls = new Map<string, number>();
  private readonly left = new Set<string>();
  private readonly everConnected = new Set<string>();
  private readonly leaveHooks = new Set<() => void>();
  private room: string | null = null;
  private joinOptions: Record<string, unknown> = {};
  private gen = 0;
  private mic: MicrophoneLike | null = null;
  private media: MediaPublisher;
  private health: PeerHealth;
  private stateTimer: ReturnType<typeof setInterval> | null = null;
  private stats: StatsLoop | null = null;
  private speaking: SpeakingDetector | null = null;
  private network: NetworkWatch | null = null;
  private roomTimers = new Set<ReturnType<typeof setTimeout>>();
  private muteBeforeDeafen = false;
  private muteBeforeServer = false;
  private pttPressed = false;
  private applyTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(deps: MeshDeps) {
    this.d = deps;
    this.store = deps.store;
    this.relays = deps.relayList ?? new RelayList(deps.api, deps.now ?? Date.now, deps.rewriteRelayUrl);
    this.playback = deps.playback ?? new Playback();
    this.media = this.newPublisher();
    this.health = this.newHealth();
  }

  private newHealth(): PeerHealth {
    return new PeerHealth({
      iceConfig: (relayOnly) => this.iceConfig(relayOnly),
      refreshRelays: () => this.relays.refresh(true),
      sendRelay: (p, on) => this.sendMeta(p, { type: 'relay', on }),
      reset: (p) => this.resetPeer(p),
      giveUp: (p) => this.giveUp(p),
      peers: () => this.peers.values(),
      now: () => this.now(),
      report: (what, e) => this.report(what, e),
    });
  }

  private newPublisher(): MediaPublisher {
    return new MediaPublisher({
      microphone: () => this.mic,
      peers: () => this.peers.values(),
      others: () => this.peers.size,
      createMixer: this.d.createMixer,
      serverVoiceKbps: this.d.serverVoiceKbps,
      screenEncoding: this.d.screenEncoding,
      report: (what, e) => this.report(what, e),
    });
  }

  private now(): number {
    return (this.d.now ?? Date.now)();
  }

  private report(what: string, e: unknown): void {
    this.d.report?.(what, e);
  }

  private send(t: string, d: Record<string, unknown>): void {
    try {
      this.d.transport()?.send(t, d);
    } catch {
      // the gateway is offline: the event is dropped, READY re-sends what matters
    }
  }

  get currentRoom(): string | null {
    return this.room;
  }

  get peerCount(): number {
    return this.peers.size;
  }

  /** The connection to a peer, for diagnostics and the connection details screen. */
  connectionOf(peerId: string): RTCPeerConnection | null {
    return this.peers.get(peerId)?.pc ?? null;
  }

  addLeaveHook(fn: () => void): () => void {
    this.leaveHooks.add(fn);
    return () => this.leaveHooks.delete(fn);
  }

  private micSettings(): MicSettings {
    const s = this.d.settings();
    return {
      audioInputId: s.audioInputId,
      echoCancellation: s.echoCancellation,
      autoGainControl: s.autoGainControl,
      noiseSuppression: s.noiseSuppression,
      rnnoise: s.rnnoise,
      noiseGate: s.noiseGate,
      nsStrength: s.nsStrength,
      inputGain: s.inputGain,
      voiceFx: s.voiceFx,
    };
  }

  // ---- join and leave ----

  async join(roomId: string, roomName: string, options: Record<string, unknown> = {}): Promise<void> {
    const st = this.store.getState();
    if (this.room === roomId || (st.joining && st.channelId === roomId)) return;
    const refusal = this.d.joinGuard?.(roomId) ?? null;
    if (refusal) {
      this.store.setState({ error: refusal, notice: refusal });
      return;
    }
    if (this.room || st.channelId) this.leave();
    const gen = ++this.gen;
    this.joinOptions = { ...options };
    this.store.setState({
      joining: true,
      channelId: roomId,
      channelName: roomName,
      error: null,
      permBlocked: false,
    });
    const mic = this.d.microphone();
    try {
      await mic.start(this.micSettings());
    } catch (e) {
      mic.release();
      if (gen !== this.gen) return;
      const denied = isPermissionError(e);
      const msg = denied
        ? this.d.network().phoneApp
          ? PERMISSION_MESSAGE_PHONE
          : PERMISSION_MESSAGE_BROWSER
        : e instanceof Error
          ? e.message
          : String(e);
      this.store.setState({
        joining: false,
        channelId: null,
        channelName: null,
        error: msg,
        permBlocked: denied,
      });
      return;
    }
    if (gen !== this.gen) {
      mic.release();
      return;
    }
    this.mic = mic;
    mic.onTrackChanged = (track, stream) => this.onOutgoingChanged(track, stream);
    mic.onLost = () => this.onMicLost();
    await this.relays.waitFor(2500);
    if (gen === this.gen && !this.relays.hasValid()) await this.relays.waitFor(4000, true);
    if (gen !== this.gen) {
      if (this.mic === mic) this.mic = null;
      mic.release();
      return;
    }
    this.room = roomId;
    this.recalls.clear();
    this.left.clear();
    this.applyGate();
    this.d.hooks?.armPushToTalk?.();
    this.startSpeaking();
    this.startStats();
    this.startNetworkWatch();
    this.send('RTC_JOIN', { ...this.joinOptions, channel_id: roomId });
    this.store.setState({ joining: false });
    this.d.onOutgoingStream?.(mic.stream);
    this.sendVoiceState();
    this.stateTimer = setInterval(() => this.sendVoiceState(), VOICE_STATE_EVERY_MS);
  }

  leave(): void {
    for (const h of [...this.leaveHooks]) {
      try {
        h();
      } catch (e) {
        this.report('leave hook', e);
      }
    }
    this.gen += 1;
    if (this.room) {
      this.send('RTC_LEAVE', { channel_id: this.room });
      this.send('VOICE_STATE_UPDATE', { channel_id: null });
    }
    if (this.stateTimer) clearInterval(this.stateTimer);
    this.stateTimer = null;
    this.d.hooks?.disarmPushToTalk?.();
    for (const id of [...this.peers.keys()]) this.closePeer(id);
    this.stopSpeaking();
    this.stopStats();
    this.stopNetworkWatch();
    for (const t of this.roomTimers) clearTimeout(t);
    this.roomTimers.clear();
    if (this.applyTimer) clearTimeout(this.applyTimer);
    this.applyTimer = null;
    this.media.dispose();
    this.media = this.newPublisher();
    const hadMic = this.mic !== null;
    this.mic?.release();
    this.mic = null;
    if (hadMic) this.d.onOutgoingStream?.(null);
    this.playback.disposeAll();
    this.room = null;
    this.health.dispose();
    this.health = this.newHealth();
    this.lossy.reset();
    this.pings.reset();
    this.everConnected.clear();
    const keep = this.store.getState();
    this.store.setState({ ...initialVoiceState, localMutes: keep.localMutes, denoise: keep.denoise });
  }

  /** After the gateway came back (READY): join again and renegotiate every connection. */
  resync(): void {
    if (!this.room) return;
    this.send('RTC_JOIN', { ...this.joinOptions, channel_id: this.room });
    this.sendVoiceState();
    for (const p of this.peers.values()) void p.link.renegotiate();
  }

  sendVoiceState(): void {
    if (!this.room) return;
    const s = this.store.getState();
    this.send('VOICE_STATE_UPDATE', {
      channel_id: this.room,
      muted: s.muted,
      deafened: s.deafened,
      streaming: s.sharing,
      camera: s.camera,
    });
  }

  // ---- mute, deafen, push-to-talk ----

  setMuted(muted: boolean): void {
    const s = this.store.getState();
    if (!muted && (s.serverMuted || s.serverDeafened)) return;
    if (!muted && s.deafened) {
      this.store.setState({ deafened: false });
      this.reapplyPlayback();
    }
    this.store.setState({ muted });
    this.applyGate();
    this.sendVoiceState();
  }

  setDeafened(deafened: boolean): void {
    const s = this.store.getState();
    if (deafened === s.deafened) return;
    if (!deafened && s.serverDeafened) return;
    if (deafened) {
      this.muteBeforeDeafen = s.muted;
      this.store.setState({ deafened: true, muted: true });
    } else {
      this.store.setState({ deafened: false, muted: s.serverMuted || this.muteBeforeDeafen });
    }
    this.applyGate();
    this.reapplyPlayback();
    this.sendVoiceState();
  }

  /**
   * The server's mute: the microphone chain is gated off while it holds; lifting it gives back the
   * user's own choice from before.
   */
  setServerMuted(on: boolean): void {
    const s = this.store.getState();
    if (on && !s.serverMuted) this.muteBeforeServer = s.muted;
    this.store.setState({ serverMuted: on });
    if (!this.room) return;
    if (on) {
      if (!s.muted) this.setMuted(true);
    } else if (s.serverMuted && !s.serverDeafened && !s.deafened) {
      this.setMuted(this.muteBeforeServer);
    }
  }

  /** The server's deafen: nothing plays and nothing is sent while it holds. */
  setServerDeafened(on: boolean): void {
    const s = this.store.getState();
    this.store.setState({ serverDeafened: on });
    if (!this.room || s.deafened === on) return;
    if (on) this.setDeafened(true);
    else if (s.serverDeafened) this.setDeafened(false);
  }

  setPttPressed(pressed: boolean): void {
    this.pttPressed = pressed;
    this.store.setState({ pttDown: pressed });
    this.applyGate();
  }

  private applyGate(): void {
    const s = this.store.getState();
    const set = this.d.settings();
    const open = this.mic?.setGate(s.muted, set.pttEnabled, this.pttPressed) ?? false;
    if (this.mic) this.d.onGate?.(open);
    if (!open && s.selfSpeaking) this.setSelfSpeaking(false);
  }

  setLocalMute(userId: string, muted: boolean): void {
    setIn(this.store, 'localMutes', userId, muted ? true : undefined);
    this.reapplyPlayback();
  }

  /** Volumes, local mutes, deafen or the output device changed. */
  reapplyPlayback(): void {
    const s = this.d.settings();
    const st = this.store.getState();
    this.playback.echoCancellation = s.echoCancellation;
    this.playback.apply(s.userVolumes, st.localMutes, st.deafened, s.audioOutputId);
  }

  // ---- settings while in a room ----

  /** Settings changed: the effect applies at once, everything else 250 ms after the last change. */
  settingsChanged(immediate = false): void {
    if (!this.room || !this.mic) return;
    if (this.applyTimer) clearTimeout(this.applyTimer);
    const run = () => {
      this.applyTimer = null;
      const mic = this.mic;
      if (!mic) return;
      mic.apply(this.micSettings()).catch((e: unknown) => {
        const msg = micSwitchError(e);
        this.store.setState({ notice: msg, error: msg });
      });
    };
    if (immediate) run();
    else this.applyTimer = setTimeout(run, 250);
  }

  private onMicLost(): void {
    if (!this.room || !this.mic) return;
    this.store.setState({ notice: MIC_LOST_NOTICE });
    this.mic.apply(this.micSettings(), true).catch((e: unknown) => {
      const msg = micSwitchError(e);
      this.store.setState({ notice: msg, error: msg });
    });
  }

  private onOutgoingChanged(track: MediaStreamTrack | null, stream: MediaStream | null): void {
    this.media.microphoneChanged(track, stream);
    this.applyGate();
    this.restartSpeaking();
    this.d.onOutgoingStream?.(stream);
  }

  /** Plays a soundpad sound into the call (creating the mixer on first use). */
  playSound(buffer: AudioBuffer, volume: number): void {
    if (!this.room) return;
    this.media.playSound(buffer, volume);
  }

  stopSounds(): void {
    this.media.stopSounds();
  }

  // ---- gateway events ----

  handleDispatch(t: string, raw: unknown): void {
    if (!raw || typeof raw !== 'object') return;
    const d = raw as Dispatch;
    if (!this.room || d.channel_id !== this.room) return;
    switch (t) {
      case 'RTC_PEERS': {
        const list = Array.isArray(d.peers) ? d.peers.filter((p): p is string => typeof p === 'string') : [];
        const self = this.d.selfId();
        for (const id of list) {
          if (id === self) continue;
          this.left.delete(id);
          const p = this.peers.get(id);
          if (!p || p.conn === 'failed' || p.conn === 'closed') {
            if (p) this.closePeer(id);
            this.call(id);
          }
        }
        break;
      }
      case 'RTC_PEER_JOINED': {
        if (typeof d.user_id !== 'string') return;
        this.left.delete(d.user_id);
        const p = this.peers.get(d.user_id);
        if (p) void p.link.renegotiate();
        break;
      }
      case 'RTC_PEER_LEFT': {
        if (typeof d.user_id !== 'string') return;
        this.left.add(d.user_id);
        this.recalls.delete(d.user_id);
        this.closePeer(d.user_id);
        setIn(this.store, 'paths', d.user_id, undefined);
        setIn(this.store, 'speaking', d.user_id, undefined);
        break;
      }
      case 'RTC_SIGNAL': {
        if (typeof d.from !== 'string' || typeof d.kind !== 'string') return;
        if (d.from === this.d.selfId()) return;
        this.left.delete(d.from);
        this.onSignal(d.from, d.kind, d.data);
        break;
      }
      default:
        break;
    }
  }

  private onSignal(from: string, kind: string, data: unknown): void {
    if (kind !== 'offer' && kind !== 'answer' && kind !== 'ice' && kind !== 'reset') return;
    let p = this.peers.get(from);
    if (kind === 'reset') {
      if (!p) return;
      if (!p.link.polite && this.now() - p.link.createdAt < RESET_GRACE_MS) return;
      const impolite = !p.link.polite;
      this.closePeer(from);
      if (impolite) this.call(from);
      return;
    }
    if (!p) {
      if (kind !== 'offer') return;
      p = this.call(from) ?? undefined;
      if (!p) return;
    }
    void p.link.handle(kind, data);
  }

  /**
   * The peer started a new session our connection cannot take (it restarted without us seeing it
   * leave): start over with a fresh connection for that offer, once per offer.
   */
  private offerRejected(p: Peer, offer: RTCSessionDescriptionInit, e: unknown): void {
    this.report(`offer rejected (${p.id})`, e);
    if (this.peers.get(p.id) !== p || p.rejectedSdp === offer.sdp) return;
    const id = p.id;
    this.closePeer(id);
    const fresh = this.call(id);
    if (!fresh) return;
    fresh.rejectedSdp = offer.sdp ?? null;
    void fresh.link.handle('offer', offer);
  }

  private signal(peerId: string, kind: SignalKind, data: unknown): void {
    if (!this.room) return;
    this.send('RTC_SIGNAL', { channel_id: this.room, to: peerId, kind, data });
  }

  // ---- connections ----

  private iceConfig(relayOnly: boolean): RTCConfiguration {
    const s = this.d.settings();
    let apiHost: string;
    try {
      apiHost = new URL(this.d.api.baseUrl).hostname;
    } catch {
      apiHost = '';
    }
    return buildIceConfig({
      stunServers: s.stunServers,
      relay: this.relays.current(),
      apiHost,
      turnUrls: s.turnUrls,
      turnUsername: s.turnUsername,
      turnCredential: s.turnCredential,
      defaultRelay: this.d.defaultRelay ?? null,
      relayOnly,
    });
  }

  private isLossy(): boolean {
    return this.lossy.active(this.now(), this.d.network());
  }

  private createPc(cfg: RTCConfiguration): RTCPeerConnection {
    return (this.d.createPeerConnection ?? ((c) => new RTCPeerConnection(c)))(cfg);
  }

  /** Creates the connection to a peer (null when the room is full or we are not in one). */
  call(peerId: string): Peer | null {
    const self = this.d.selfId();
    if (!this.room || !self || peerId === self) return null;
    if (this.peers.has(peerId)) return this.peers.get(peerId)!;
    if (!canAddPeer(this.peers.size)) {
      this.store.setState({ error: TOO_MANY_MESSAGE, notice: TOO_MANY_MESSAGE });
      return null;
    }
    const relayOnly = (this.recalls.get(peerId) ?? 0) >= 2;
    const pc = this.createPc(this.iceConfig(relayOnly));
    const polite = isPolite(self, peerId);
    const peer: PeerSession = new PeerSession(peerId, pc, relayOnly, () => this.peers.get(peerId) === peer);
    peer.link = new PeerLink(pc, {
      polite,
      signal: (k, data) => this.signal(peerId, k, data),
      tuneSdp: (sdp) => adjustOpusSdp(sdp, { lossy: this.isLossy(), others: this.peers.size }),
      now: () => this.now(),
      onNegotiated: () => this.media.scheduleBitrates(peer),
      onOfferRejected: (offer, e) => this.offerRejected(peer, offer, e),
      report: (w, e) => this.report(`${w} (${peerId})`, e),
    });
    this.peers.set(peerId, peer);
    setIn(this.store, 'peers', peerId, 'new');
    const hasVoice = this.media.attach(peer);
    if (!polite) {
      this.wireChannel(peer, pc.createDataChannel(META_LABEL, { ordered: true }));
    } else {
      pc.ondatachannel = (ev) => {
        if (ev.channel.label === META_LABEL) this.wireChannel(peer, ev.channel);
      };
    }
    if (!hasVoice && polite) pc.addTransceiver('audio', { direction: 'recvonly' });
    pc.ontrack = (ev) => this.onTrack(peer, ev);
    pc.onconnectionstatechange = () => this.onConnectionState(peer);
    this.health.watch(peer);
    this.media.roomSizeChanged();
    return peer;
  }

  private roomTimer(ms: number, fn: () => void): void {
    const gen = this.gen;
    const t = setTimeout(() => {
      this.roomTimers.delete(t);
      if (gen === this.gen && this.room) fn();
    }, ms);
    this.roomTimers.add(t);
  }

  private closePeer(id: string): void {
    const p = this.peers.get(id);
    if (!p) return;
    this.peers.delete(id);
    p.dispose();
    this.playback.detach(id);
    this.health.forget(id);
    setIn(this.store, 'peers', id, undefined);
    setIn(this.store, 'stats', id, undefined);
    setIn(this.store, 'remoteMedia', id, undefined);
    this.updateReconnecting();
    this.media.roomSizeChanged();
  }

  /**
   * Publishes the user's screen or camera on every connection (and on connections made later);
   * null stops it. The side channel tells every peer which stream ids are media.
   */
  publishMedia(kind: MediaKind, stream: MediaStream | null): void {
    this.media.publish(kind, stream);
    this.store.setState(kind === 'screen' ? { sharing: stream !== null } : { camera: stream !== null });
    this.broadcastMeta({ type: 'media', ...this.media.mediaIds() });
    this.sendVoiceState();
  }

  /** The screen preset changed: every connection gets its sender parameters again. */
  reapplyBitrates(): void {
    this.media.roomSizeChanged();
  }

  private onTrack(p: Peer, ev: RTCTrackEvent): void {
    const r = ev.receiver as unknown as Record<string, unknown>;
    if (ev.track.kind === 'audio') {
      try {
        if ('jitterBufferTarget' in r) r.jitterBufferTarget = 0;
        else r.playoutDelayHint = 0;
      } catch {
        // not supported
      }
    }
    const stream = ev.streams[0] ?? null;
    const declared =
      stream !== null && (stream.id === p.mediaInfo.screen || stream.id === p.mediaInfo.camera);
    if (ev.track.kind === 'video' || declared || (stream !== null && stream.getVideoTracks().length > 0)) {
      if (stream) this.d.onRemoteMedia?.(p.id, stream, ev.track);
      return;
    }
    this.playback.attach(p.id, stream ?? new MediaStream([ev.track]));
    this.reapplyPlayback();
  }

  private onConnectionState(p: Peer): void {
    if (this.peers.get(p.id) !== p) return;
    const state = p.pc.connectionState;
    p.conn = state;
    setIn(this.store, 'peers', p.id, state);
    if (state === 'connected') {
      this.health.connected(p);
      this.recalls.delete(p.id);
      this.everConnected.add(p.id);
      void this.pollPeer(p);
    } else if (state === 'disconnected') {
      this.health.disconnected(p);
    } else if (state === 'failed') {
      this.health.failed(p);
    }
    this.updateReconnecting();
  }

  private giveUp(p: Peer): void {
    const id = p.id;
    setIn(this.store, 'paths', id, 'failed');
    const impolite = !p.link.polite;
    this.closePeer(id);
    if (!impolite || this.left.has(id)) return;
    const count = (this.recalls.get(id) ?? 0) + 1;
    this.recalls.set(id, count);
    this.updateReconnecting();
    this.roomTimer(Math.min(30_000, 1500 * 2 ** (count - 1)), () => {
      if (this.left.has(id) || this.peers.has(id)) return;
      void this.relays.refresh(true).then(() => {
        if (this.room && !this.left.has(id) && !this.peers.has(id)) this.call(id);
      });
    });
  }

  private updateReconnecting(): void {
    let reconnecting = false;
    if (this.room) {
      for (const id of this.everConnected) {
        const p = this.peers.get(id);
        if (!p || p.conn !== 'connected') {
          if (!this.left.has(id)) reconnecting = true;
        }
      }
      if (this.recalls.size > 0) reconnecting = true;
    }
    if (this.store.getState().reconnecting !== reconnecting) this.store.setState({ reconnecting });
  }

  /** Signals "reset", closes the connection, and (impolite side) calls again. */
  private resetPeer(p: Peer): void {
    const id = p.id;
    const impolite = !p.link.polite;
    this.signal(id, 'reset', {});
    this.closePeer(id);
    if (impolite && !this.left.has(id)) this.call(id);
  }

  // ---- side channel ----

  private wireChannel(p: Peer, dc: RTCDataChannel): void {
    p.dc = dc;
    dc.onopen = () => {
      const media = this.d.localMedia?.() ?? this.media.mediaIds();
      this.sendMeta(p, { type: 'media', screen: media.screen, camera: media.camera });
      this.sendMeta(p, { type: 'ptrcfg', off: this.d.pointerPingsOff?.() ?? false });
      if (this.store.getState().selfSpeaking) this.sendMeta(p, { type: 'speak', speaking: true });
    };
    dc.onmessage = (ev) => {
      if (typeof ev.data !== 'string' || ev.data.length > 4096) return;
      const m = parseMeta(ev.data);
      if (m) this.onMeta(p, m);
    };
  }

  private sendMeta(p: Peer, m: MetaMessage): void {
    if (p.dc?.readyState !== 'open') return;
    try {
      p.dc.send(JSON.stringify(m));
    } catch (e) {
      this.report('voice-meta', e);
    }
  }

  broadcastMeta(m: MetaMessage): void {
    for (const p of this.peers.values()) this.sendMeta(p, m);
  }

  private onMeta(p: Peer, m: MetaMessage): void {
    switch (m.type) {
      case 'speak':
        setIn(this.store, 'speaking', p.id, m.speaking);
        break;
      case 'media':
        p.mediaInfo = { screen: m.screen, camera: m.camera };
        p.mediaKnown = true;
        setIn(this.store, 'remoteMedia', p.id, { screen: m.screen, camera: m.camera });
        break;
      case 'ptrcfg':
        p.ptrOff = m.off;
        break;
      case 'meme':
        this.d.onMeme?.(p.id, m.id);
        break;
      case 'clip':
        this.store.setState({ notice: clipNotice(this.d.displayName?.(p.id) ?? p.id, m.state) });
        break;
      case 'ptr': {
        const self = this.d.selfId() ?? '';
        const ok = this.pings.acceptPing(
          p.id,
          m,
          self,
          this.d.selfSharesScreen?.() ?? false,
          !(this.d.pointerPingsOff?.() ?? false),
          this.now(),
        );
        if (ok) this.d.onPointer?.(p.id, m.to, m.x, m.y);
        break;
      }
      case 'relay':
        // the impolite side decided; this side follows
        this.health.followRelay(p, m.on);
        break;
    }
  }

  /** A pointer ping on the shared screen of `to`, sent to every peer. */
  sendPointer(to: string, x: number, y: number): boolean {
    const self = this.d.selfId() ?? '';
    const target = this.peers.get(to);
    const msg = this.pings.outgoingPing(self, to, x, y, target?.ptrOff ?? false, this.now());
    if (!msg) return false;
    this.broadcastMeta(msg);
    return true;
  }

  sendMeme(id: string): boolean {
    if (!this.pings.allowMeme(this.now())) return false;
    this.broadcastMeta({ type: 'meme', id });
    return true;
  }

  // ---- speaking detection ----

  private setSelfSpeaking(on: boolean): void {
    if (this.store.getState().selfSpeaking === on) return;
    this.store.setState({ selfSpeaking: on });
    this.broadcastMeta({ type: 'speak', speaking: on });
    this.d.hooks?.onSelfSpeaking?.(on);
  }

  private startSpeaking(): void {
    this.stopSpeaking();
    this.speaking = new SpeakingDetector(this.mic?.stream, {
      createContext: this.d.createAnalyserContext,
      open: () => !this.store.getState().muted && (!this.d.settings().pttEnabled || this.pttPressed),
      mixerPlaying: () => this.media.mixerPlaying,
      threshold: () => this.d.settings().vadThreshold,
      changed: (on) => this.setSelfSpeaking(on),
      report: (what, e) => this.report(what, e),
    });
  }

  private restartSpeaking(): void {
    if (this.room) this.startSpeaking();
  }

  private stopSpeaking(): void {
    this.speaking?.dispose();
    this.speaking = null;
  }

  // ---- statistics ----

  private startStats(): void {
    this.stopStats();
    this.stats = new StatsLoop(
      () => this.peers.values(),
      (p) => void this.pollPeer(p),
    );
  }

  private stopStats(): void {
    this.stats?.dispose();
    this.stats = null;
  }

  private async pollPeer(p: Peer): Promise<void> {
    let report: RTCStatsReport;
    try {
      report = await p.pc.getStats();
    } catch {
      return; // retried by the next poll
    }
    if (this.peers.get(p.id) !== p) return;
    const now = this.now();
    const net = this.d.network();
    const ptime = packetTimeMs({ lossy: this.isLossy(), others: this.peers.size });
    const sample = interpretStats(
      report.values() as Iterable<Record<string, unknown> & { id: string; type: string }>,
      p.counters,
      ptime,
    );
    p.counters = sample.counters;
    if (sample.path && this.store.getState().paths[p.id] !== sample.path)
      setIn(this.store, 'paths', p.id, sample.path);
    const smoothed = smoothLoss(p.loss, sample.lossPct, sample.remoteFractionLost);
    const reapply = lossNeedsReapply(p.loss, smoothed);
    p.loss = smoothed;
    if (reapply) this.media.scheduleBitrates(p);
    if (this.lossy.note(smoothed, now, net)) {
      for (const q of this.peers.values()) void q.link.negotiate();
    }
    setIn(this.store, 'stats', p.id, {
      rttMs: sample.rttMs,
      jitterMs: sample.jitterMs === null ? null : Math.round(sample.jitterMs * 10) / 10,
      path: sample.path,
      lossPct: smoothed,
      e2eMs: sample.e2eMs,
    });
    this.health.checkStats(p, sample, now);
  }

  // ---- network changes and wake-up ----

  private startNetworkWatch(): void {
    this.stopNetworkWatch();
    this.network = new NetworkWatch(() => this.networkChanged());
  }

  private stopNetworkWatch(): void {
    this.network?.dispose();
    this.network = null;
  }

  /** The network changed or the machine woke up (also the host's network-change notice). */
  networkChanged(): void {
    if (!this.room) return;
    this.roomTimer(300, () => {
      void this.relays.refresh(true).then(() => this.health.restartAll());
    });
  }

  dispose(): void {
    this.leave();
    this.relays.dispose();
  }
}
