// The composer's dialogs: a new poll and a new thread on a message.
import { useState, type FormEvent } from 'react';
import { Dialog } from '../../ui/Dialog';
import { DialogActions, Field, FormError } from '../../ui/forms';

export const POLL_MIN_OPTIONS = 2;
export const POLL_MAX_OPTIONS = 10;
export const THREAD_NAME_MAX = 100;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Runs the dialog's request, keeping the dialog open with the reason when it fails. */
function useSubmit(onClose: () => void) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (request: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await request();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { error, setError, busy, run };
}

export function PollDialog({
  onClose,
  onCreate,
}: {
  onClose: () => void;
  onCreate: (poll: { q: string; opts: string[]; multi: boolean }) => Promise<void>;
}) {
  const [q, setQ] = useState('');
  const [opts, setOpts] = useState(['', '']);
  const [multi, setMulti] = useState(false);
  const { error, setError, busy, run } = useSubmit(onClose);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const question = q.trim();
    const list = opts.map((o) => o.trim()).filter(Boolean);
    if (!question) return setError('Введите вопрос');
    if (list.length < POLL_MIN_OPTIONS) return setError('Нужно хотя бы два варианта');
    void run(() => onCreate({ q: question, opts: list, multi }));
  };

  return (
    <Dialog title="Новый опрос" onClose={onClose}>
      <form onSubmit={submit} data-testid="poll-dialog">
        <Field id="poll-q" label="Вопрос" value={q} onValue={setQ} maxLength={300} autoFocus />
        {opts.map((o, i) => (
          <div className="row" key={i}>
            <Field
              id={`poll-opt-${i}`}
              label={`Вариант ${i + 1}`}
              value={o}
              maxLength={100}
              onValue={(v) => setOpts(opts.map((x, j) => (j === i ? v : x)))}
            />
            {opts.length > POLL_MIN_OPTIONS && (
              <button
                type="button"
                className="link"
                aria-label={`Убрать вариант ${i + 1}`}
                onClick={() => setOpts(opts.filter((_, j) => j !== i))}
              >
                ✕
              </button>
            )}
          </div>
        ))}
        {opts.length < POLL_MAX_OPTIONS && (
          <button type="button" className="btn small secondary" onClick={() => setOpts([...opts, ''])}>
            Добавить вариант
          </button>
        )}
        <label className="check">
          <input type="checkbox" checked={multi} onChange={(e) => setMulti(e.target.checked)} />
          Можно выбрать несколько
        </label>
        <FormError error={error} />
        <DialogActions onCancel={onClose} busy={busy}>
          Создать опрос
        </DialogActions>
      </form>
    </Dialog>
  );
}

export function ThreadDialog({
  onClose,
  onCreate,
}: {
  onClose: () => void;
  onCreate: (name: string, text: string) => Promise<void>;
}) {
  const [name, setName] = useState('');
  const [text, setText] = useState('');
  const { error, setError, busy, run } = useSubmit(onClose);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const n = name.trim();
    const t = text.trim();
    if (!n) return setError('Введите название ветки');
    if (!t) return setError('Напишите первое сообщение ветки');
    void run(() => onCreate(n, t));
  };

  return (
    <Dialog title="Новая ветка" onClose={onClose}>
      <form onSubmit={submit} data-testid="thread-dialog">
        <Field
          id="thread-name"
          label="Название ветки"
          value={name}
          onValue={setName}
          maxLength={THREAD_NAME_MAX}
          autoFocus
        />
        <Field id="thread-text" label="Первое сообщение" value={text} onValue={setText} maxLength={8000} />
        <FormError error={error} />
        <DialogActions onCancel={onClose} busy={busy}>
          Создать ветку
        </DialogActions>
      </form>
    </Dialog>
  );
}
