// The start-with-the-system switch of the desktop program's window settings.
import { AutostartSwitch, type AutostartShell } from '../autostart';
import { useViewModel } from '../../ui/useViewModel';

export function AutostartToggle({ connect }: { connect: () => Promise<AutostartShell> }) {
  const [s, model] = useViewModel(() => new AutostartSwitch(connect), [connect]);
  return (
    <div>
      <label className="check">
        <input
          type="checkbox"
          data-testid="autostart"
          checked={s.enabled}
          disabled={s.status !== 'ready' || s.busy}
          onChange={(e) => void model.set(e.target.checked)}
        />{' '}
        Запускать Corvin Tide при входе в систему
      </label>
      <p className="hint">Программа запустится свёрнутой в трей.</p>
      {s.error && (
        <p className="error" role="alert">
          {s.error}
        </p>
      )}
    </div>
  );
}
