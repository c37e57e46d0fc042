// The overlay's place on the screen, and a button that shows or hides it (the way to open it where
// the overlay hotkey cannot be global).
import { useEffect, useState } from 'react';
import { OVERLAY_CORNERS, type OverlayCorner } from '../../native/settings';
import { useServices, useSettings } from '../../ui/hooks';

const CORNER_LABELS: Record<OverlayCorner, string> = {
  'top-left': 'Слева сверху',
  'middle-left': 'Слева посередине',
  'bottom-left': 'Слева снизу',
  'top-right': 'Справа сверху',
};

export function OverlaySettings() {
  const { settings, main } = useServices();
  const corner = useSettings((s) => s.overlayCorner);
  const enabled = useSettings((s) => s.overlayEnabled);
  const [overlays, setOverlays] = useState<Awaited<NonNullable<typeof main>['overlays']> | null>(null);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    let live = true;
    void main?.overlays?.then((o) => {
      if (!live) return;
      setOverlays(o);
      setVisible(o.overlay.visible);
    });
    return () => {
      live = false;
    };
  }, [main]);
  return (
    <>
      <div className="field">
        <label htmlFor="overlay-corner">Положение оверлея</label>
        <select
          id="overlay-corner"
          value={corner}
          onChange={(e) => settings.getState().update({ overlayCorner: e.target.value as OverlayCorner })}
        >
          {OVERLAY_CORNERS.map((c) => (
            <option key={c} value={c}>
              {CORNER_LABELS[c]}
            </option>
          ))}
        </select>
      </div>
      {overlays && (
        <button
          type="button"
          className="btn small secondary"
          disabled={!enabled}
          onClick={() => {
            overlays.overlay.toggle();
            setVisible(overlays.overlay.visible);
          }}
        >
          {visible ? 'Скрыть оверлей' : 'Показать оверлей'}
        </button>
      )}
    </>
  );
}
