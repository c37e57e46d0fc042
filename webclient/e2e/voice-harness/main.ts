// A page that runs the real voice mesh and microphone chain with the gateway and REST client
// replaced by the test, which relays signalling between browser pages like the service does.
import { bundledAssets } from '../../src/audio/assets';
import { pageDfnHealth } from '../../src/audio/chain';
import { MicrophoneSession, webCapabilities } from '../../src/audio/microphone';
import { VoiceMesh } from '../../src/voice/mesh';
import { defaultVoiceSettings, type VoiceSettings } from '../../src/voice/ports';
import { useVoiceStore } from '../../src/voice/store';

declare global {
  interface Window {
    ctSend(t: string, d: unknown): Promise<void>;
    voice: unknown;
  }
}

let mesh: VoiceMesh | null = null;
let self = '';
let settings: VoiceSettings = { ...defaultVoiceSettings };
let relay: unknown = { ice_servers: [], ttl: 600 };

async function peerCounters(id: string) {
  const pc = mesh?.connectionOf(id);
  if (!pc) return null;
  const report = await pc.getStats();
  let bytes = 0;
  let energy = 0;
  let path: string | null = null;
  const all = new Map<string, Record<string, unknown>>();
  report.forEach((s: Record<string, unknown>) => all.set(s.id as string, s));
  for (const s of all.values()) {
    if (s.type === 'inbound-rtp' && s.kind === 'audio') {
      bytes += (s.bytesReceived as number) ?? 0;
      energy += (s.totalAudioEnergy as number) ?? 0;
    }
    if (s.type === 'transport' && typeof s.selectedCandidatePairId === 'string') {
      const pair = all.get(s.selectedCandidatePairId);
      const local = pair && all.get(pair.localCandidateId as string);
      const remote = pair && all.get(pair.remoteCandidateId as string);
      if (local && remote)
        path = local.candidateType === 'relay' || remote.candidateType === 'relay' ? 'turn' : 'direct';
    }
  }
  return { bytes, energy, path, state: pc.connectionState };
}

window.voice = {
  start(id: string, patch: Partial<VoiceSettings>, relayAnswer?: unknown, forceRelay = false) {
    self = id;
    settings = { ...defaultVoiceSettings, ...patch };
    if (relayAnswer) relay = relayAnswer;
    mesh = new VoiceMesh({
      transport: () => ({ send: (t, d) => void window.ctSend(t, d) }),
      api: { baseUrl: location.origin, get: async <T>() => relay as T },
      selfId: () => self,
      settings: () => settings,
      store: useVoiceStore,
      network: () => ({ phoneApp: false }),
      // relay-only forced by the test, as after repeated failures
      createPeerConnection: (cfg) =>
        new RTCPeerConnection(forceRelay ? { ...cfg, iceTransportPolicy: 'relay' } : cfg),
      microphone: () =>
        new MicrophoneSession({
          env: {
            assets: bundledAssets,
            dfn: pageDfnHealth,
            worklets: true,
            onStatus: (denoise) => useVoiceStore.setState({ denoise }),
          },
          capabilities: () => webCapabilities(pageDfnHealth, bundledAssets.dfnBundled),
        }),
    });
  },
  join: (room: string) => mesh!.join(room, room),
  leave: () => mesh!.leave(),
  setMuted: (m: boolean) => mesh!.setMuted(m),
  call: (id: string) => void mesh!.call(id),
  dispatch: (t: string, d: unknown) => mesh!.handleDispatch(t, d),
  state: () => {
    const s = useVoiceStore.getState();
    return { channelId: s.channelId, peers: s.peers, paths: s.paths, error: s.error, denoise: s.denoise };
  },
  counters: peerCounters,
};
