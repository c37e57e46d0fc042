// The pointer overlay window: a viewer's pointer pings drawn over the user's own shared screen.
import { useEffect, useState } from 'react';
import { invoke } from '../../native/bridge';
import { isDesktopHost } from '../../native/host';
import { addPing, isPointerPing, livePings, PING_LIFE_MS, POINTER_PING, type PointerPing } from '../link';
import { overlayPort } from '../port';

const HARDEN_EVERY_MS = 3000;

export function PointersView() {
  const [pings, setPings] = useState<(PointerPing & { at: number })[]>([]);
  useEffect(() => {
    const port = overlayPort();
    const stop = port.listen(POINTER_PING, (payload) => {
      if (isPointerPing(payload)) setPings((list) => addPing(list, payload, Date.now()));
    });
    const harden = () => {
      if (isDesktopHost())
        invoke('overlay_harden').catch((e: unknown) => console.warn('overlay_harden failed', e));
    };
    harden();
    const timer = window.setInterval(harden, HARDEN_EVERY_MS);
    const sweep = window.setInterval(() => setPings((list) => livePings(list, Date.now())), PING_LIFE_MS / 3);
    return () => {
      window.clearInterval(timer);
      window.clearInterval(sweep);
      stop();
      port.dispose();
    };
  }, []);
  return (
    <div className="ct-pointers" data-testid="ct-pointers">
      {pings.map((p) => (
        <div
          key={`${p.id}-${p.at}`}
          className="ct-pointer-ping"
          style={{ left: `${p.x * 100}%`, top: `${p.y * 100}%` }}
        >
          <span className="ct-pointer-name">{p.name}</span>
        </div>
      ))}
    </div>
  );
}
