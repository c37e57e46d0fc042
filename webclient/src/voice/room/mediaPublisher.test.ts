import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SoundpadMixer } from '../../audio/mixer';
import { cameraParams, voiceKbps } from '../bitrate';
import { FakePeerConnection, type FakeSender } from '../fakePeerConnection';
import { PeerSession } from '../peerSession';
import { BITRATE_DEBOUNCE_MS, MediaPublisher, type VoiceSource } from './mediaPublisher';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const track = (kind: string, id = kind) => ({ id, kind, readyState: 'live' }) as unknown as MediaStreamTrack;
const stream = (id: string, tracks: MediaStreamTrack[]) =>
  ({ id, getTracks: () => tracks }) as unknown as MediaStream;

function room(opts: { mic?: VoiceSource | null; others?: number; mixer?: Partial<SoundpadMixer> } = {}) {
  const peers: PeerSession[] = [];
  const fakes: FakePeerConnection[] = [];
  const mic: VoiceSource | null =
    opts.mic === undefined ? { track: track('audio', 'mic'), stream: stream('mic', []) } : opts.mic;
  const mixers: Partial<SoundpadMixer>[] = [];
  const media = new MediaPublisher({
    microphone: () => mic,
    peers: () => peers,
    others: () => opts.others ?? peers.length,
    createMixer: () => {
      mixers.push(opts.mixer!);
      return opts.mixer as SoundpadMixer;
    },
    screenEncoding: (others, loss) => ({ maxBitrate: 1_000_000 + others * 1000 + loss }),
    report: () => {},
  });
  const addPeer = (id: string) => {
    const pc = new FakePeerConnection();
    const p = new PeerSession(id, pc as unknown as RTCPeerConnection, false);
    fakes.push(pc);
    peers.push(p);
    return { p, pc, hasVoice: media.attach(p) };
  };
  return { media, addPeer, mixers, mic };
}

const sendersOf = (pc: FakePeerConnection) => pc.senders.map((s) => s.track?.id);

describe('media publisher', () => {
  it('a new connection gets the voice and everything published; without a microphone it has no voice', () => {
    const { media, addPeer } = room();
    media.publish('camera', stream('cam', [track('video', 'cam-v')]));
    const { p, pc, hasVoice } = addPeer('a');
    expect([hasVoice, sendersOf(pc)]).toEqual([true, ['mic', 'cam-v']]);
    expect(p.cameraSenders).toHaveLength(1);
    expect(media.mediaIds()).toEqual({ screen: null, camera: 'cam' });

    const silent = room({ mic: null }).addPeer('b');
    expect([silent.hasVoice, sendersOf(silent.pc)]).toEqual([false, []]);
  });

  it('publishing again replaces the senders of the earlier stream on every connection', () => {
    const { media, addPeer } = room();
    const { pc } = addPeer('a');
    media.publish('screen', stream('s1', [track('video', 's1-v'), track('audio', 's1-a')]));
    media.publish('screen', stream('s2', [track('video', 's2-v')]));
    expect(sendersOf(pc)).toEqual(['mic', 's2-v']);
    media.publish('screen', null);
    expect(sendersOf(pc)).toEqual(['mic']);
  });

  it('bit rates wait for a stable connection and follow the room size, the loss and the share presets', async () => {
    const { media, addPeer } = room({ others: 5 });
    const { p, pc } = addPeer('a');
    media.publish('camera', stream('cam', [track('video', 'cam-v')]));
    media.publish('screen', stream('scr', [track('video', 'scr-v')]));
    p.loss = 6;
    pc.signalingState = 'have-local-offer';
    media.roomSizeChanged();
    await vi.advanceTimersByTimeAsync(BITRATE_DEBOUNCE_MS * 3);
    const rates = () => pc.senders.map((s: FakeSender) => s.params.encodings[0]?.maxBitrate);
    expect(rates()).toEqual([undefined, undefined, undefined]);
    pc.signalingState = 'stable';
    await vi.advanceTimersByTimeAsync(BITRATE_DEBOUNCE_MS);
    expect(rates()).toEqual([
      voiceKbps(5, 6) * 1000,
      cameraParams(5, 6).maxBitrate,
      1_000_000 + 5 * 1000 + 6,
    ]);
  });

  it('the soundpad mixer takes over the voice of every connection and then receives the microphone', () => {
    const mixer = {
      track: track('audio', 'mixed'),
      setMicrophone: vi.fn(),
      play: vi.fn(),
      stopAll: vi.fn(),
      dispose: vi.fn(),
      isPlaying: true,
    };
    const { media, addPeer, mixers, mic } = room({ mixer });
    const { pc } = addPeer('a');
    const sound = {} as AudioBuffer;
    media.microphoneChanged(track('audio', 'mic-2'), mic!.stream);
    media.playSound(sound, 0.5);
    media.playSound(sound, 1);
    expect(mixers).toHaveLength(1);
    expect(pc.senders[0]!.replaced.map((t) => t?.id)).toEqual(['mic-2', 'mixed']);
    expect(mixer.play.mock.calls).toEqual([
      [sound, 0.5],
      [sound, 1],
    ]);
    expect(media.mixerPlaying).toBe(true);

    const next = stream('mic-3', []);
    media.microphoneChanged(track('audio', 'mic-3'), next);
    expect(mixer.setMicrophone.mock.calls.map(([s]) => s?.id)).toEqual(['mic', 'mic-3']);
    expect(pc.senders[0]!.replaced).toHaveLength(2);

    media.publish('screen', stream('scr', []));
    media.dispose();
    expect(mixer.dispose).toHaveBeenCalled();
    expect([media.mixerPlaying, media.mediaIds()]).toEqual([false, { screen: null, camera: null }]);
  });
});
