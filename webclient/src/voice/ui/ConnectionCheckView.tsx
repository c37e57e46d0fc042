import { useViewModel } from '../../ui/useViewModel';
import { PROBE_LABELS, type CheckDeps, type ProbeId } from '../connectionCheck';
import { ConnectionCheckModel } from '../connectionCheckModel';
import { useVoiceUi } from './context';

const ORDER: ProbeId[] = ['api', 'gateway', 'stun', 'turn-udp', 'turn-tcp', 'turn-tls'];

export function ConnectionCheckView() {
  const { check } = useVoiceUi();
  return check ? <CheckPanel check={check} /> : null;
}

function CheckPanel({ check }: { check: CheckDeps }) {
  const [{ results, summary, running }, model] = useViewModel(() => new ConnectionCheckModel(check), [check]);
  return (
    <section className="ct-voice-check">
      <button
        type="button"
        className="btn small secondary"
        disabled={running}
        onClick={() => void model.run()}
      >
        Проверить соединение
      </button>
      <ul>
        {ORDER.map((id) => (
          <li key={id} data-ok={results[id] ? String(results[id].ok) : undefined}>
            <span>{PROBE_LABELS[id]}</span>: <span>{results[id]?.detail ?? (running ? '…' : '')}</span>
          </li>
        ))}
      </ul>
      {summary && <p className="ct-voice-check-summary">{summary}</p>}
    </section>
  );
}
