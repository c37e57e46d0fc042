// The room's screens: the share and camera buttons, a tile per share (peers' and the user's own), and
// the stage that shows the focused one large, with full screen.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import type { SettingsState } from '../../core/settings';
import { useVoiceStore } from '../../voice/store';
import type { ShareSystem } from '../setup';
import type { ViewKind } from '../store';
import { previewSize, shareVolume } from '../viewer';
import { ShareDialog } from './ShareDialog';
import { pointFraction } from '../../overlay/pointers';

const powerSave = () => document.documentElement.classList.contains('ct-power-save');

/** Plays a stream; its sound (if any) at the given volume on the chosen output. */
function StreamVideo({
  stream,
  volume,
  sinkId,
  label,
}: {
  stream: MediaStream;
  volume: number;
  sinkId?: string;
  label: string;
}) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const v = ref.current;
    if (!v) return;
    if (v.srcObject !== stream) v.srcObject = stream;
    void v.play().catch(() => undefined);
  }, [stream]);
  useEffect(() => {
    const v = ref.current;
    if (!v) return;
    v.muted = volume <= 0;
    v.volume = Math.max(0, Math.min(1, volume));
    const withSink = v as HTMLVideoElement & { setSinkId?: (id: string) => Promise<void> };
    if (sinkId !== undefined && withSink.setSinkId) void withSink.setSinkId(sinkId).catch(() => undefined);
  }, [volume, sinkId]);
  // call media stays alive in power-save mode
  return <video ref={ref} autoPlay playsInline aria-label={label} data-ct-call-media="1" />;
}

/** The user's own share as a scaled canvas copy: no second decoder for what we already send. */
function OwnPreview({
  stream,
  maxWidth,
  everyMs,
}: {
  stream: MediaStream;
  maxWidth: number;
  everyMs: number;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = new MediaStream(stream.getVideoTracks());
    void video.play().catch(() => undefined);
    const timer = setInterval(() => {
      const c = ref.current;
      if (!c || powerSave() || video.videoWidth === 0) return;
      const size = previewSize(video.videoWidth, video.videoHeight, maxWidth);
      if (c.width !== size.width) c.width = size.width;
      if (c.height !== size.height) c.height = size.height;
      c.getContext('2d')?.drawImage(video, 0, 0, size.width, size.height);
    }, everyMs);
    return () => {
      clearInterval(timer);
      video.srcObject = null;
    };
  }, [stream, maxWidth, everyMs]);
  return <canvas ref={ref} aria-label="Ваша трансляция" />;
}

export interface ShareScreensProps {
  system: ShareSystem;
  settings: StoreApi<SettingsState>;
  selfId: string;
  displayName: (id: string) => string;
  phone?: boolean;
  /** A click on a peer's shared screen points at that spot on the sharer's screen. */
  sendPointer?: (to: string, x: number, y: number) => void;
}

export function ShareScreens({
  system,
  settings,
  selfId,
  displayName,
  phone = false,
  sendPointer,
}: ShareScreensProps) {
  const { controller, store } = system;
  const own = store((s) => s.own);
  const camera = store((s) => s.camera);
  const starting = store((s) => s.starting);
  const viewing = store((s) => s.viewing);
  const viewingKind = store((s) => s.viewingKind);
  store((s) => s.remote); // re-render when incoming streams change
  const remoteMedia = useVoiceStore((s) => s.remoteMedia);
  const peers = useVoiceStore((s) => s.peers);
  const deafened = useVoiceStore((s) => s.deafened);
  const volumes = useStore(settings, (s) => s.userVolumes);
  const streamMutes = useStore(settings, (s) => s.streamMutes);
  const sinkId = useStore(settings, (s) => s.audioOutputId);
  const [dialog, setDialog] = useState(false);
  const stageRef = useRef<HTMLDivElement>(null);
  void remoteMedia;

  const tiles: { user: string; kind: ViewKind; stream: MediaStream }[] = [];
  for (const id of Object.keys(peers)) {
    const s = controller.streamsOf(id);
    if (s.screen) tiles.push({ user: id, kind: 'screen', stream: s.screen });
    if (s.camera) tiles.push({ user: id, kind: 'camera', stream: s.camera });
  }
  const stageStream =
    viewing === 'self'
      ? viewingKind === 'camera'
        ? camera
        : own
      : viewing && viewingKind
        ? controller.streamsOf(viewing)[viewingKind]
        : null;
  const volumeOf = (user: string) => shareVolume(deafened, streamMutes[user] === true, volumes[user]);

  return (
    <section className="ct-share" aria-label="Трансляции">
      <div className="ct-share-controls">
        {own ? (
          <button type="button" className="btn small danger" onClick={() => controller.stopScreenShare()}>
            Остановить демонстрацию
          </button>
        ) : (
          <button type="button" className="btn small" disabled={starting} onClick={() => setDialog(true)}>
            Демонстрация экрана
          </button>
        )}
        <button
          type="button"
          className="btn small secondary"
          aria-pressed={camera !== null}
          onClick={() => void controller.toggleCamera()}
        >
          {camera ? 'Выключить камеру' : 'Включить камеру'}
        </button>
      </div>
      {stageStream && (
        <div className="ct-share-stage" ref={stageRef} data-testid="share-stage">
          {viewing === 'self' && viewingKind === 'screen' ? (
            <OwnPreview stream={stageStream} maxWidth={1280} everyMs={100} />
          ) : viewing && viewingKind === 'screen' && sendPointer ? (
            <div
              className="ct-share-pointable"
              data-testid="share-stage-pointable"
              onClick={(e) => {
                const video = e.currentTarget.querySelector('video');
                if (!video) return;
                const at = pointFraction(e.clientX, e.clientY, video.getBoundingClientRect(), {
                  width: video.videoWidth,
                  height: video.videoHeight,
                });
                if (at) sendPointer(viewing, at.x, at.y);
              }}
            >
              <StreamVideo stream={stageStream} volume={0} label="Трансляция" />
            </div>
          ) : (
            <StreamVideo stream={stageStream} volume={0} label="Трансляция" />
          )}
          <div className="ct-share-stage-bar">
            <span>{viewing === 'self' ? 'Вы' : displayName(viewing ?? '')}</span>
            <button
              type="button"
              className="link"
              onClick={() => void stageRef.current?.requestFullscreen?.().catch(() => undefined)}
            >
              Во весь экран
            </button>
            <button type="button" className="link" onClick={() => controller.viewStream(null)}>
              Закрыть
            </button>
          </div>
        </div>
      )}
      <ul className="ct-share-tiles">
        {own && (
          <li data-testid={`share-tile-${selfId}`} className="ct-share-tile">
            <button type="button" className="link" onClick={() => controller.viewStream('self', 'screen')}>
              <OwnPreview stream={own} maxWidth={320} everyMs={1000} />
              <span>Вы</span>
            </button>
          </li>
        )}
        {tiles.map((t) => (
          <li
            key={`${t.user}-${t.kind}`}
            data-testid={`share-tile-${t.user}`}
            data-kind={t.kind}
            className="ct-share-tile"
          >
            <button type="button" className="link" onClick={() => controller.viewStream(t.user, t.kind)}>
              <StreamVideo
                stream={t.stream}
                volume={t.kind === 'screen' ? volumeOf(t.user) : 0}
                sinkId={sinkId}
                label={displayName(t.user)}
              />
              <span>{displayName(t.user)}</span>
            </button>
            {t.kind === 'screen' && (
              <button
                type="button"
                className="link"
                aria-pressed={streamMutes[t.user] === true}
                onClick={() =>
                  settings
                    .getState()
                    .update({ streamMutes: { ...streamMutes, [t.user]: !streamMutes[t.user] } })
                }
              >
                {streamMutes[t.user] ? 'Включить звук трансляции' : 'Выключить звук трансляции'}
              </button>
            )}
          </li>
        ))}
      </ul>
      {dialog && (
        <ShareDialog
          system={system}
          viewers={Object.keys(peers).length}
          phone={phone}
          onClose={() => setDialog(false)}
        />
      )}
    </section>
  );
}
