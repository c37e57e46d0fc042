import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakePeerConnection } from './fakePeerConnection';
import { PERMISSION_MESSAGE_BROWSER, VoiceMesh, type MicrophoneLike } from './mesh';
import { defaultVoiceSettings } from './ports';
import { TOO_MANY_MESSAGE } from './roles';
import { initialVoiceState, useVoiceStore } from './store';
import { until } from '../core/until';

const track = { kind: 'audio', readyState: 'live', enabled: true } as unknown as MediaStreamTrack;

function fakeMic(start: () => Promise<void> = async () => {}, withTrack = true) {
  const mic = {
    start: vi.fn(start),
    track: withTrack ? track : null,
    stream: { id: 'mic', getAudioTracks: () => (withTrack ? [track] : []) } as unknown as MediaStream,
    gate: [] as boolean[],
    setGate(muted: boolean, ptt: boolean, pressed: boolean) {
      const open = !muted && (!ptt || pressed);
      this.gate.push(open);
      return open;
    },
    apply: vi.fn(async () => {}),
    release: vi.fn(),
    onTrackChanged: null,
    onLost: null,
  };
  return mic satisfies MicrophoneLike;
}

const meshes: VoiceMesh[] = [];
afterEach(() => {
  meshes.splice(0).forEach((m) => m.dispose());
  useVoiceStore.setState({ ...initialVoiceState });
});

function setup(
  opts: {
    self?: string;
    mics?: ReturnType<typeof fakeMic>[];
    guard?: (r: string) => string | null;
    ptt?: boolean;
  } = {},
) {
  const sent: { t: string; d: Record<string, unknown> }[] = [];
  const pcs: FakePeerConnection[] = [];
  const mics = opts.mics ?? [fakeMic()];
  let micIndex = 0;
  const clock = { t: 1_000_000 };
  const mesh = new VoiceMesh({
    transport: () => ({ send: (t, d) => sent.push({ t, d }) }),
    api: {
      baseUrl: 'https://api.example.org',
      get: async <T>() =>
        ({
          ice_servers: [{ urls: 'turn:relay.example.org:3478', username: 'u', credential: 'c' }],
          ttl: 600,
        }) as T,
    },
    selfId: () => opts.self ?? 'm',
    settings: () => ({ ...defaultVoiceSettings, pttEnabled: opts.ptt ?? false }),
    store: useVoiceStore,
    microphone: () => mics[Math.min(micIndex++, mics.length - 1)]!,
    network: () => ({ phoneApp: false }),
    joinGuard: opts.guard,
    createPeerConnection: (cfg) => {
      const pc = new FakePeerConnection(cfg);
      pcs.push(pc);
      return pc as unknown as RTCPeerConnection;
    },
    playback: { attach() {}, detach() {}, apply() {}, disposeAll() {}, echoCancellation: true } as never,
    createAnalyserContext: () => {
      throw new Error('no audio here');
    },
    now: () => clock.t,
  });
  meshes.push(mesh);
  return { mesh, sent, pcs, mics, clock };
}

const kinds = (sent: { t: string }[]) => sent.map((s) => s.t);

describe('joining and leaving', () => {
  it('joins: microphone, relay list, then RTC_JOIN with the options and a voice state', async () => {
    const { mesh, sent } = setup();
    await mesh.join('room-1', 'Общий', { video: true });
    expect(sent.slice(0, 2)).toEqual([
      { t: 'RTC_JOIN', d: { video: true, channel_id: 'room-1' } },
      {
        t: 'VOICE_STATE_UPDATE',
        d: { channel_id: 'room-1', muted: false, deafened: false, streaming: false, camera: false },
      },
    ]);
    expect(useVoiceStore.getState()).toMatchObject({
      channelId: 'room-1',
      channelName: 'Общий',
      joining: false,
    });
    expect(mesh.relays.hasValid()).toBe(true);
    await mesh.join('room-1', 'Общий');
    expect(kinds(sent).filter((t) => t === 'RTC_JOIN')).toHaveLength(1);
  });

  it('a join started while an earlier one waits for the microphone discards the earlier one', async () => {
    let release: () => void = () => {};
    const slow = fakeMic(() => new Promise<void>((r) => (release = r)));
    const fast = fakeMic();
    const { mesh, sent } = setup({ mics: [slow, fast] });
    const first = mesh.join('a', 'A');
    await mesh.join('b', 'B');
    release();
    await first;
    expect(slow.release).toHaveBeenCalled();
    expect(fast.release).not.toHaveBeenCalled();
    expect(sent.filter((s) => s.t === 'RTC_JOIN').map((s) => s.d.channel_id)).toEqual(['b']);
    expect(mesh.currentRoom).toBe('b');
  });

  it('the join guard refuses with its message', async () => {
    const { mesh, sent } = setup({ guard: () => 'Нет права подключаться к этому каналу' });
    await mesh.join('x', 'X');
    expect(sent).toEqual([]);
    expect(useVoiceStore.getState()).toMatchObject({
      error: 'Нет права подключаться к этому каналу',
      channelId: null,
    });
  });

  it('a refused microphone ends the join with the permission message', async () => {
    const denied = fakeMic(async () => {
      throw Object.assign(new Error('denied'), { name: 'NotAllowedError' });
    });
    const { mesh, sent } = setup({ mics: [denied] });
    await mesh.join('x', 'X');
    expect(sent).toEqual([]);
    expect(useVoiceStore.getState()).toMatchObject({
      error: PERMISSION_MESSAGE_BROWSER,
      channelId: null,
      permBlocked: true,
      joining: false,
    });
  });

  it('leave sends RTC_LEAVE and a null voice state, closes connections and resets the state', async () => {
    const { mesh, sent, pcs, mics } = setup();
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a', 'z'] });
    mesh.leave();
    expect(sent.slice(-2)).toEqual([
      { t: 'RTC_LEAVE', d: { channel_id: 'r' } },
      { t: 'VOICE_STATE_UPDATE', d: { channel_id: null } },
    ]);
    expect(pcs.every((p) => p.closed)).toBe(true);
    expect(mics[0]!.release).toHaveBeenCalled();
    expect(useVoiceStore.getState()).toMatchObject({ channelId: null, peers: {} });
  });
});

describe('membership and signalling', () => {
  it('calls every listed peer; the impolite side opens the ordered side channel', async () => {
    const { mesh, pcs } = setup({ self: 'm' });
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a', 'z', 'm'] });
    expect(pcs).toHaveLength(2);
    // m > a: polite towards a, impolite towards z
    expect(pcs[0]!.channels).toEqual([]);
    expect(pcs[1]!.channels.map((c) => [c.label, c.ordered])).toEqual([['voice-meta', true]]);
    expect(pcs.every((p) => p.senders.length === 1)).toBe(true);
  });

  it('the polite side without a microphone adds a receive-only audio transceiver', async () => {
    const { mesh, pcs } = setup({ self: 'm', mics: [fakeMic(async () => {}, false)] });
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a', 'z'] });
    expect(pcs[0]!.transceivers).toEqual([{ kind: 'audio', direction: 'recvonly' }]);
    expect(pcs[1]!.transceivers).toEqual([]);
  });

  it('refuses the thirteenth other participant', async () => {
    const { mesh, pcs } = setup();
    await mesh.join('r', 'R');
    const peers = Array.from({ length: 13 }, (_, i) => `p${String(i).padStart(2, '0')}`);
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers });
    expect(pcs).toHaveLength(12);
    expect(mesh.peerCount).toBe(12);
    expect(useVoiceStore.getState().error).toBe(TOO_MANY_MESSAGE);
  });

  it('ignores events of other rooms and non-offer signals from unknown peers; an offer creates the connection', async () => {
    const { mesh, pcs } = setup();
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'other', peers: ['a'] });
    mesh.handleDispatch('RTC_SIGNAL', {
      channel_id: 'r',
      from: 'a',
      kind: 'answer',
      data: { type: 'answer', sdp: 'x' },
    });
    mesh.handleDispatch('RTC_SIGNAL', { channel_id: 'r', from: 'a', kind: 'ice', data: { candidate: 'c' } });
    expect(pcs).toHaveLength(0);
    mesh.handleDispatch('RTC_SIGNAL', {
      channel_id: 'r',
      from: 'a',
      kind: 'offer',
      data: { type: 'offer', sdp: 'v=0\r\n' },
    });
    expect(pcs).toHaveLength(1);
  });

  it('the impolite side ignores a reset within 3 s of creating its connection', async () => {
    const { mesh, pcs, clock } = setup({ self: 'a' }); // a < z: impolite towards z
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['z'] });
    clock.t += 2000;
    mesh.handleDispatch('RTC_SIGNAL', { channel_id: 'r', from: 'z', kind: 'reset', data: {} });
    expect(pcs).toHaveLength(1);
    expect(pcs[0]!.closed).toBe(false);
    clock.t += 1500;
    mesh.handleDispatch('RTC_SIGNAL', { channel_id: 'r', from: 'z', kind: 'reset', data: {} });
    expect(pcs[0]!.closed).toBe(true);
    expect(pcs).toHaveLength(2); // called again
  });

  it('the polite side closes on a reset at once and waits to be called', async () => {
    const { mesh, pcs } = setup({ self: 'z' });
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a'] });
    mesh.handleDispatch('RTC_SIGNAL', { channel_id: 'r', from: 'a', kind: 'reset', data: {} });
    expect(pcs[0]!.closed).toBe(true);
    expect(pcs).toHaveLength(1);
  });

  it('a peer that left is closed and a failed one on the impolite side is called again later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    try {
      const { mesh, pcs } = setup({ self: 'a' });
      const joined = mesh.join('r', 'R');
      await vi.advanceTimersByTimeAsync(10);
      await joined;
      mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['y', 'z'] });
      mesh.handleDispatch('RTC_PEER_LEFT', { channel_id: 'r', user_id: 'y' });
      expect(pcs[0]!.closed).toBe(true);
      const z = pcs[1]!;
      z.setState('connected');
      for (let i = 0; i < 3; i++) {
        z.setState('failed');
        await vi.advanceTimersByTimeAsync(100);
      }
      expect(z.restarts).toBeGreaterThanOrEqual(2);
      expect(z.config.iceTransportPolicy).toBe('relay');
      expect(z.closed).toBe(true);
      expect(useVoiceStore.getState().paths.z).toBe('failed');
      expect(useVoiceStore.getState().reconnecting).toBe(true);
      await vi.advanceTimersByTimeAsync(1600);
      expect(pcs).toHaveLength(3);
      expect(pcs[2]!.closed).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('mute and deafen', () => {
  it('deafening mutes and undeafening restores; unmuting while deafened undeafens', async () => {
    const { mesh, mics, sent } = setup();
    await mesh.join('r', 'R');
    mesh.setDeafened(true);
    expect(useVoiceStore.getState()).toMatchObject({ muted: true, deafened: true });
    expect(mics[0]!.gate.at(-1)).toBe(false);
    mesh.setDeafened(false);
    expect(useVoiceStore.getState()).toMatchObject({ muted: false, deafened: false });
    mesh.setMuted(true);
    mesh.setDeafened(true);
    mesh.setDeafened(false);
    expect(useVoiceStore.getState().muted).toBe(true);
    mesh.setDeafened(true);
    mesh.setMuted(false);
    expect(useVoiceStore.getState()).toMatchObject({ muted: false, deafened: false });
    expect(sent.filter((s) => s.t === 'VOICE_STATE_UPDATE').length).toBeGreaterThanOrEqual(7);
  });

  it('a user muted by the server stays muted', async () => {
    const { mesh } = setup();
    await mesh.join('r', 'R');
    mesh.setServerMuted(true);
    mesh.setMuted(false);
    expect(useVoiceStore.getState().muted).toBe(true);
  });

  it('the server mute and deafen gate the microphone chain until lifted, then give back the own choice', async () => {
    const { mesh, mics } = setup();
    await mesh.join('r', 'R');
    expect(mics[0]!.gate.at(-1)).toBe(true);
    mesh.setServerMuted(true);
    expect(mics[0]!.gate.at(-1)).toBe(false);
    mesh.setMuted(false);
    expect(mics[0]!.gate.at(-1)).toBe(false);
    // Repeated server states (every voice state carries the flag) change nothing.
    mesh.setServerMuted(true);
    mesh.setServerMuted(false);
    expect(mics[0]!.gate.at(-1)).toBe(true);
    expect(useVoiceStore.getState()).toMatchObject({ muted: false, serverMuted: false });

    mesh.setMuted(true);
    mesh.setServerDeafened(true);
    mesh.setDeafened(false);
    expect(useVoiceStore.getState()).toMatchObject({ deafened: true, muted: true, serverDeafened: true });
    mesh.setServerDeafened(false);
    // Undeafening restores the mute the user had chosen before.
    expect(useVoiceStore.getState()).toMatchObject({ deafened: false, muted: true, serverDeafened: false });
    mesh.leave();
    expect(useVoiceStore.getState()).toMatchObject({ serverMuted: false, serverDeafened: false });
  });

  it('push-to-talk opens the gate only while pressed', async () => {
    const { mesh, mics } = setup({ ptt: true });
    await mesh.join('r', 'R');
    expect(mics[0]!.gate.at(-1)).toBe(false);
    mesh.setPttPressed(true);
    expect(mics[0]!.gate.at(-1)).toBe(true);
    mesh.setPttPressed(false);
    expect(mics[0]!.gate.at(-1)).toBe(false);
  });
});

describe('outgoing stream hooks', () => {
  it('reports the outgoing stream on join and null on leave, and the gate on mute', async () => {
    const streams: (string | null)[] = [];
    const gates: boolean[] = [];
    const mic = fakeMic();
    const mesh = new VoiceMesh({
      transport: () => null,
      api: { baseUrl: 'http://127.0.0.1', get: async <T>() => ({ ice_servers: [], ttl: 60 }) as T },
      selfId: () => 'm',
      settings: () => defaultVoiceSettings,
      store: useVoiceStore,
      microphone: () => mic,
      network: () => ({ phoneApp: false }),
      playback: { attach() {}, detach() {}, apply() {}, disposeAll() {}, echoCancellation: true } as never,
      createAnalyserContext: () => {
        throw new Error('no audio');
      },
      onOutgoingStream: (s) => streams.push(s?.id ?? null),
      onGate: (open) => gates.push(open),
    });
    meshes.push(mesh);
    await mesh.join('r', 'R');
    mesh.setMuted(true);
    mesh.leave();
    expect(streams).toEqual(['mic', null]);
    expect(gates).toEqual([true, false]);
  });
});

describe('publishing screen and camera', () => {
  it('adds the tracks to every connection, also to later ones, and removes them again', async () => {
    const { mesh, pcs, sent } = setup();
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a'] });
    const video = { kind: 'video', readyState: 'live', enabled: true } as unknown as MediaStreamTrack;
    const cam = { id: 'cam-1', getTracks: () => [video] } as unknown as MediaStream;
    mesh.publishMedia('camera', cam);
    expect(pcs[0]!.senders.map((s) => s.track)).toEqual([track, video]);
    expect(useVoiceStore.getState().camera).toBe(true);
    expect(sent.at(-1)).toEqual({
      t: 'VOICE_STATE_UPDATE',
      d: { channel_id: 'r', muted: false, deafened: false, streaming: false, camera: true },
    });
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['z'] });
    expect(pcs[1]!.senders.map((s) => s.track)).toEqual([track, video]);
    mesh.publishMedia('camera', null);
    expect(pcs.map((p) => p.senders.length)).toEqual([1, 1]);
    expect(useVoiceStore.getState().camera).toBe(false);
  });
});

describe('a peer that restarted unseen', () => {
  it('an offer the connection cannot take gets a fresh connection', async () => {
    const { mesh, pcs } = setup({ self: 'z' });
    await mesh.join('r', 'R');
    mesh.handleDispatch('RTC_PEERS', { channel_id: 'r', peers: ['a'] });
    const offer = { type: 'offer', sdp: 'v=0 new session\r\n' };
    pcs[0]!.refuse.add(offer.sdp);
    mesh.handleDispatch('RTC_SIGNAL', { channel_id: 'r', from: 'a', kind: 'offer', data: offer });
    await until(() => expect(pcs).toHaveLength(2));
    expect(pcs[0]!.closed).toBe(true);
    await until(() => expect(pcs[1]!.remoteDescription).toEqual(offer));
  });
});
