// Virtual-microphone route: the processed voice played into a virtual cable's input so that
// games can use it as their microphone. Outside voice rooms it captures and processes on its own.

import { buildClipChain } from './softClip';
import { playBuffer, replaceStreamSource } from './streamNodes';

type SinkContext = AudioContext & { setSinkId?: (id: string) => Promise<void> };

export function canChooseContextOutput(): boolean {
  return typeof AudioContext !== 'undefined' && 'setSinkId' in AudioContext.prototype;
}

export class VirtualMicRoute {
  readonly context: SinkContext;
  private readonly gate: GainNode;
  private readonly bus: GainNode;
  private source: MediaStreamAudioSourceNode | null = null;
  private output: AudioNode | null = null;
  private connected = false;

  constructor(
    readonly deviceId: string,
    createContext: () => AudioContext = () => new AudioContext({ sampleRate: 48_000 }),
  ) {
    this.context = createContext() as SinkContext;
    this.gate = this.context.createGain();
    this.gate.gain.value = 1;
    const { bus, output } = buildClipChain(this.context);
    this.bus = bus;
    this.gate.connect(bus);
    this.output = output;
  }

  /** Points the context at the target device; the output is connected only once that worked. */
  async start(): Promise<boolean> {
    try {
      if (!this.context.setSinkId) return false;
      await this.context.setSinkId(this.deviceId);
      if (this.context.state === 'closed') return false;
      this.output?.connect(this.context.destination);
      this.connected = true;
      return true;
    } catch {
      return false;
    }
  }

  get isConnected(): boolean {
    return this.connected;
  }

  setSource(stream: MediaStream | null): void {
    this.source = replaceStreamSource(this.context, this.source, stream, this.gate);
  }

  setOpen(open: boolean): void {
    this.gate.gain.value = open ? 1 : 0;
  }

  play(buffer: AudioBuffer, volume: number): void {
    playBuffer(this.context, buffer, volume, this.bus);
  }

  dispose(): void {
    this.source?.disconnect();
    void this.context.close().catch(() => {});
  }
}
