// The voice overlay window: who is in the call and who speaks, in a small click-through panel.
import { useEffect, useState } from 'react';
import { invoke } from '../../native/bridge';
import { isDesktopHost } from '../../native/host';
import { OVERLAY_HELLO, OVERLAY_STATE } from '../link';
import { overlayPort } from '../port';
import type { OverlayState } from '../state';

const HELLO_EVERY_MS = 5000;

function isOverlayState(v: unknown): v is OverlayState {
  return typeof v === 'object' && v !== null && Array.isArray((v as OverlayState).members);
}

export function OverlayView() {
  const [state, setState] = useState<OverlayState | null>(null);
  useEffect(() => {
    const port = overlayPort();
    const stop = port.listen(OVERLAY_STATE, (payload) => {
      if (isOverlayState(payload)) setState(payload);
    });
    if (isDesktopHost())
      invoke('overlay_harden').catch((e: unknown) => console.warn('overlay_harden failed', e));
    port.emit(OVERLAY_HELLO, {});
    const hello = window.setInterval(() => port.emit(OVERLAY_HELLO, {}), HELLO_EVERY_MS);
    return () => {
      window.clearInterval(hello);
      stop();
      port.dispose();
    };
  }, []);
  if (!state) return null;
  return (
    <div className={`ct-overlay ct-overlay-${state.corner}`} data-testid="ct-overlay">
      <div className="ct-overlay-channel">{state.channelName}</div>
      <ul className="ct-overlay-members">
        {state.members.map((m) => (
          <li
            key={m.id}
            data-speaking={m.speaking ? 'true' : 'false'}
            className={m.speaking ? 'ct-overlay-member speaking' : 'ct-overlay-member'}
          >
            <span className="ct-overlay-name">{m.name}</span>
            {m.deafened ? (
              <span className="ct-overlay-flag">🔇</span>
            ) : m.muted ? (
              <span className="ct-overlay-flag">🎙̸</span>
            ) : null}
          </li>
        ))}
      </ul>
      {state.hint ? <div className="ct-overlay-hint">{state.hint}</div> : null}
    </div>
  );
}
