import { useState } from 'react';
import { PROBE_LABELS, runConnectionCheck, type ProbeId, type ProbeResult } from '../connectionCheck';
import { useVoiceUi } from './context';

const ORDER: ProbeId[] = ['api', 'gateway', 'stun', 'turn-udp', 'turn-tcp', 'turn-tls'];

export function ConnectionCheckView() {
  const { check } = useVoiceUi();
  const [results, setResults] = useState<Partial<Record<ProbeId, ProbeResult>>>({});
  const [summary, setSummary] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  if (!check) return null;
  const start = () => {
    setRunning(true);
    setResults({});
    setSummary(null);
    void runConnectionCheck(check, (r) => setResults((prev) => ({ ...prev, [r.id]: r })))
      .then((res) => setSummary(res.summary))
      .finally(() => setRunning(false));
  };
  return (
    <section className="ct-voice-check">
      <button type="button" disabled={running} onClick={start}>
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
