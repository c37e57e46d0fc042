// Keeps the virtual-microphone route in step with the settings, the device list and the voice
// room: in a room it carries the outgoing processed stream; outside it runs a capture of its own
// through the same chain.

import { processingPlan, processingSignature, type Capabilities } from './plan';
import type { MicSettings } from './microphone';
import { VirtualMicRoute } from './virtualMic';
import { virtualMicTarget, type OutputDevice } from './virtualMicTarget';

export interface OwnCapture {
  start(s: MicSettings): Promise<void>;
  readonly stream: MediaStream | null;
  release(): void;
}

export interface RouteLike {
  readonly deviceId: string;
  start(): Promise<boolean>;
  setSource(stream: MediaStream | null): void;
  setOpen(open: boolean): void;
  play(buffer: AudioBuffer, volume: number): void;
  dispose(): void;
}

export interface VirtualMicDeps {
  listDevices(): Promise<OutputDevice[]>;
  canChooseOutput(): boolean;
  capabilities(): Capabilities;
  createCapture(): OwnCapture;
  createRoute?: (deviceId: string) => RouteLike;
  report?: (what: string, e: unknown) => void;
}

export class VirtualMicManager {
  private route: RouteLike | null = null;
  private own: OwnCapture | null = null;
  private ownSig = '';
  private roomStream: MediaStream | null = null;
  private inRoom = false;
  private open = true;
  private gen = 0;
  private last: (MicSettings & { virtualMicId: string }) | null = null;

  constructor(private readonly deps: VirtualMicDeps) {}

  get targetId(): string | null {
    return this.route?.deviceId ?? null;
  }

  /** Settings changed or devices came and went. */
  async refresh(s: MicSettings & { virtualMicId: string }): Promise<void> {
    this.last = s;
    const gen = ++this.gen;
    let devices: OutputDevice[] = [];
    try {
      devices = await this.deps.listDevices();
    } catch (e) {
      this.deps.report?.('devices', e);
    }
    if (gen !== this.gen) return;
    const target = virtualMicTarget(s.virtualMicId, devices, this.deps.canChooseOutput());
    if (!target) {
      this.releaseAll();
      return;
    }
    if (!this.route || this.route.deviceId !== target) {
      this.route?.dispose();
      const route = (this.deps.createRoute ?? ((id: string) => new VirtualMicRoute(id)))(target);
      this.route = route;
      route.setOpen(this.inRoom ? this.open : true);
      await route.start();
      if (gen !== this.gen || this.route !== route) return;
    }
    await this.feed(s, gen);
  }

  private async feed(s: MicSettings, gen: number): Promise<void> {
    const route = this.route;
    if (!route) return;
    if (this.inRoom) {
      this.releaseOwn();
      route.setSource(this.roomStream);
      return;
    }
    const plan = processingPlan(s, this.deps.capabilities());
    const sig = `${processingSignature(s.audioInputId, plan, s.echoCancellation, s.voiceFx)}|${s.inputGain}|${s.nsStrength}`;
    if (this.own && sig === this.ownSig) return;
    const capture = this.deps.createCapture();
    try {
      await capture.start(s);
    } catch (e) {
      capture.release();
      this.deps.report?.('virtual microphone capture', e);
      return;
    }
    if (gen !== this.gen || this.inRoom || this.route !== route) {
      capture.release();
      return;
    }
    this.releaseOwn();
    this.own = capture;
    this.ownSig = sig;
    route.setSource(capture.stream);
  }

  /** The room's outgoing stream (null when the user left the room). */
  setRoomStream(stream: MediaStream | null): void {
    const wasInRoom = this.inRoom;
    this.inRoom = stream !== null;
    this.roomStream = stream;
    if (this.inRoom) {
      this.releaseOwn();
      this.route?.setSource(stream);
    } else {
      this.open = true;
      this.route?.setOpen(true);
      if (wasInRoom && this.last) void this.refresh(this.last);
    }
  }

  /** Mute and push-to-talk gating while in a room. */
  setOpen(open: boolean): void {
    this.open = open;
    if (this.inRoom) this.route?.setOpen(open);
  }

  play(buffer: AudioBuffer, volume: number): void {
    this.route?.play(buffer, volume);
  }

  private releaseOwn(): void {
    this.own?.release();
    this.own = null;
    this.ownSig = '';
  }

  private releaseAll(): void {
    this.releaseOwn();
    this.route?.setSource(null);
    this.route?.dispose();
    this.route = null;
  }

  dispose(): void {
    this.gen += 1;
    this.releaseAll();
  }
}
