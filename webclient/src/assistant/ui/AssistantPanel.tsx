// The assistant panel: Corvin's status, a question box and the answer as it streams in.
import { useEffect, useRef, useState } from 'react';

import type { NativeBridge } from '../../native/bridge';
import { askAssistant, errorText } from '../localAssistant';
import {
  agentDirOf,
  pollWhileStarting,
  refreshStatus,
  useAssistantStore,
  type AssistantSettings,
} from '../store';

export interface AssistantPanelProps {
  bridge: NativeBridge | null;
  settings: () => AssistantSettings;
  // Recent messages of the open channel, handed to the assistant as context.
  context?: () => string;
}

export function AssistantPanel({ bridge, settings, context }: AssistantPanelProps) {
  const status = useAssistantStore((s) => s.status);
  const [question, setQuestion] = useState('');
  const [answer, setAnswer] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const settingsRef = useRef(settings);
  useEffect(() => {
    settingsRef.current = settings;
  }, [settings]);

  useEffect(() => {
    void refreshStatus(bridge, settingsRef.current());
    return pollWhileStarting(bridge, () => settingsRef.current());
  }, [bridge]);

  const ask = async () => {
    const prompt = question.trim();
    if (!prompt || busy) return;
    setBusy(true);
    setError('');
    setAnswer('');
    try {
      const text = await askAssistant(bridge, {
        prompt,
        context: context?.() ?? '',
        agentDir: agentDirOf(settingsRef.current()),
        onText: setAnswer,
      });
      setAnswer(text);
      setQuestion('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
      void refreshStatus(bridge, settingsRef.current());
    }
  };

  return (
    <section className="ct-assistant" aria-label="Corvin">
      <p className={`ct-assistant-status ct-assistant-${status.state}`} role="status">
        {status.state === 'unavailable' ? 'Corvin: локальная модель' : status.message}
      </p>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void ask();
        }}
      >
        <textarea
          value={question}
          onChange={(e) => setQuestion(e.target.value)}
          placeholder="Спросите Corvin"
          disabled={busy}
        />
        <button type="submit" disabled={busy || !question.trim()}>
          Спросить
        </button>
      </form>
      {answer && <div className="ct-assistant-answer">{answer}</div>}
      {error && (
        <p className="ct-assistant-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
