// A minimal Web Audio stand-in for tests: nodes record their outgoing edges.

export class FakeNode {
  outs = new Set<FakeNode>();
  constructor(readonly name: string) {}
  connect(n: FakeNode) {
    this.outs.add(n);
    return n;
  }
  disconnect() {
    this.outs.clear();
  }
}

export class FakeWorkletNode extends FakeNode {
  static created: FakeWorkletNode[] = [];
  posted: unknown[] = [];
  port = {
    onmessage: null as ((ev: { data: unknown }) => void) | null,
    postMessage: (m: unknown) => this.posted.push(m),
  };
  params = new Map<string, number>();
  parameters = { get: (k: string) => ({ setValueAtTime: (v: number) => this.params.set(k, v) }) };
  constructor(
    _ctx: unknown,
    name: string,
    readonly options: { processorOptions?: Record<string, unknown> },
  ) {
    super(name);
    FakeWorkletNode.created.push(this);
  }
  emit(data: unknown) {
    this.port.onmessage?.({ data });
  }
}

export class FakeContext {
  state = 'running';
  sampleRate: number;
  added: string[] = [];
  dest = new FakeNode('dest');
  source: FakeNode | null = null;
  gain: (FakeNode & { gain: { value: number } }) | null = null;
  audioWorklet = { addModule: async (url: string) => void this.added.push(url) };
  constructor(rate = 48_000) {
    this.sampleRate = rate;
  }
  createMediaStreamSource() {
    this.source = new FakeNode('source');
    return this.source;
  }
  createGain() {
    const g = Object.assign(new FakeNode('gain'), { gain: { value: 1 } });
    this.gain ??= g;
    return g;
  }
  readonly processedTrack = { kind: 'audio', enabled: true, readyState: 'live' };
  createMediaStreamDestination() {
    const track = this.processedTrack;
    return Object.assign(this.dest, { stream: { id: 'processed', getAudioTracks: () => [track] } });
  }
  async close() {
    this.state = 'closed';
  }
}
