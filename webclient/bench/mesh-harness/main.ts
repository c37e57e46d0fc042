// A page for the mesh benchmark: the real message mesh with the gateway replaced by the bench
// script, plus a raw data channel between the same two pages as the baseline.
import { createMesh } from '../../src/mesh/mesh';
import type { Mesh, MeshMessage } from '../../src/mesh/types';

declare global {
  interface Window {
    ctSend(t: string, d: unknown): Promise<void>;
    meshBench: unknown;
  }
}

let mesh: Mesh | null = null;
let received = 0;
let raw: RTCPeerConnection | null = null;
let rawChannel: RTCDataChannel | null = null;

const countOps = (m: { ops?: unknown }) => {
  if (Array.isArray(m.ops)) received += m.ops.length;
};

/** An operation of the size real chat operations have (text, ids, signature). */
function operation(i: number): Record<string, unknown> {
  return {
    ch: '100000000000000001',
    id: `op${i.toString(36).padStart(8, '0')}`,
    origin: 'u1/1a2b3c4d5e6f',
    seq: i + 1,
    ts: 1_760_000_000_000 + i,
    kind: 'msg',
    text: `message number ${i} with a typical amount of text in it for a chat line`,
    sig: 'S'.repeat(86),
  };
}

/** Operations grouped into messages of at most `perBatch` entries and `maxChars` characters. */
function batches(count: number, perBatch: number, maxChars: number): MeshMessage[] {
  const out: MeshMessage[] = [];
  let ops: unknown[] = [];
  let size = 0;
  for (let i = 0; i < count; i++) {
    const op = operation(i);
    const len = JSON.stringify(op).length + 1;
    if (ops.length > 0 && (ops.length >= perBatch || size + len > maxChars)) {
      out.push({ t: 'ops', ops });
      ops = [];
      size = 0;
    }
    ops.push(op);
    size += len;
  }
  if (ops.length > 0) out.push({ t: 'ops', ops });
  return out;
}

async function waitLow(ch: RTCDataChannel, threshold = 1_000_000): Promise<void> {
  if (ch.bufferedAmount < threshold) return;
  ch.bufferedAmountLowThreshold = threshold / 4;
  await new Promise<void>((r) => ch.addEventListener('bufferedamountlow', () => r(), { once: true }));
}

function adoptRaw(ch: RTCDataChannel): void {
  rawChannel = ch;
  ch.onmessage = (ev) => countOps(JSON.parse(ev.data as string) as { ops?: unknown });
}

async function gathered(pc: RTCPeerConnection): Promise<void> {
  if (pc.iceGatheringState === 'complete') return;
  await new Promise<void>((r) =>
    pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && r()),
  );
}

window.meshBench = {
  start(me: string) {
    mesh = createMesh({
      me,
      send: (t, d) => void window.ctSend(t, d),
      onMessage: (_peer, m) => countOps(m as { ops?: unknown }),
      onPeerUp: () => undefined,
      onPeerDown: () => undefined,
      onChange: () => undefined,
      onFileChannel: (_peer, ch) => ch.close(),
      serverOk: () => false,
      device: () => null,
      signer: () => null,
      keyFor: async () => null,
      iceConfig: () => ({ iceServers: [] }),
      log: () => undefined,
    });
  },
  join: (room: string) => mesh!.joinRoom(room),
  dispatch: (t: string, d: unknown) => mesh!.handleDispatch(t, d),
  direct: () => mesh!.directPeers(),
  received: () => received,
  reset() {
    received = 0;
  },
  async sendMesh(peer: string, count: number, perBatch: number, maxChars: number) {
    for (const m of batches(count, perBatch, maxChars)) {
      await mesh!.drain(peer);
      if (!mesh!.sendTo(peer, m)) throw new Error('mesh send refused');
    }
  },
  async sendRaw(count: number, perBatch: number, maxChars: number) {
    for (const m of batches(count, perBatch, maxChars)) {
      await waitLow(rawChannel!);
      rawChannel!.send(JSON.stringify(m));
    }
  },
  async rawOffer(): Promise<string> {
    raw = new RTCPeerConnection({ iceServers: [] });
    const ch = raw.createDataChannel('raw', { ordered: true });
    adoptRaw(ch);
    await raw.setLocalDescription();
    await gathered(raw);
    return raw.localDescription!.sdp;
  },
  async rawAnswer(offer: string): Promise<string> {
    raw = new RTCPeerConnection({ iceServers: [] });
    raw.ondatachannel = (ev) => adoptRaw(ev.channel);
    await raw.setRemoteDescription({ type: 'offer', sdp: offer });
    await raw.setLocalDescription();
    await gathered(raw);
    return raw.localDescription!.sdp;
  },
  async rawFinish(answer: string) {
    await raw!.setRemoteDescription({ type: 'answer', sdp: answer });
  },
  rawOpen: () => rawChannel?.readyState === 'open',
};
