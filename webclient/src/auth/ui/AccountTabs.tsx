// The settings pages of the account: name and password, two-factor protection, signed-in sessions.
import { useEffect, useState, type FormEvent } from 'react';
import { apiErrorText as errText } from '../../api/errors';
import { getLanguage, localeOf } from '../../core/i18n/lang';
import { Field, FormError, PasswordField } from '../../ui/forms';
import { useServices, useSession } from '../../ui/hooks';

export function Account() {
  const { auth } = useServices();
  const user = useSession((s) => s.user);
  const username = useSession((s) => s.username);
  const [cur, setCur] = useState('');
  const [next, setNext] = useState('');
  const [msg, setMsg] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState('');
  async function change(e: FormEvent) {
    e.preventDefault();
    try {
      await auth.changePassword(cur, next);
      setMsg('Пароль изменён');
      setCur('');
      setNext('');
    } catch (err) {
      setMsg(errText(err));
    }
  }
  return (
    <div>
      <p>
        <strong>{user?.display_name || user?.username || username}</strong>
        {user?.email ? ` · ${user.email}` : ''}
        {user?.is_guest ? ' · гостевой аккаунт' : ''}
      </p>
      <div className="row" style={{ marginBottom: 16 }}>
        <button className="btn secondary" onClick={() => void auth.logout()}>
          Выйти
        </button>
      </div>
      <form onSubmit={change}>
        <h3>Смена пароля</h3>
        <PasswordField
          id="cur-pass"
          label="Текущий пароль"
          autoComplete="current-password"
          value={cur}
          onValue={setCur}
        />
        <PasswordField
          id="new-pass"
          label="Новый пароль"
          autoComplete="new-password"
          value={next}
          onValue={setNext}
          onPaste={(e) => {
            e.preventDefault();
            setMsg('Введите пароль вручную — вставка отключена');
          }}
        />
        {msg && <p className="hint">{msg}</p>}
        <button className="btn secondary" type="submit">
          Сменить пароль
        </button>
      </form>
      <h3 style={{ marginTop: 24 }}>Удаление аккаунта</h3>
      <Field
        id="del-confirm"
        label="Напишите УДАЛИТЬ для подтверждения"
        value={confirmDelete}
        onValue={setConfirmDelete}
      />
      <button
        className="btn danger"
        disabled={confirmDelete !== 'УДАЛИТЬ'}
        onClick={() => auth.deleteAccount().catch((err: unknown) => setMsg(errText(err)))}
      >
        Удалить аккаунт
      </button>
    </div>
  );
}

interface SessionRow {
  id: string;
  label: string;
  current: boolean;
}

export function Sessions() {
  const { auth } = useServices();
  const [rows, setRows] = useState<SessionRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    auth.sessions().then(
      (body) => {
        const list = Array.isArray(body)
          ? body
          : Array.isArray((body as Record<string, unknown>)?.sessions)
            ? ((body as Record<string, unknown>).sessions as unknown[])
            : [];
        setRows(
          list
            .filter(
              (x): x is Record<string, unknown> =>
                !!x && typeof x === 'object' && typeof (x as Record<string, unknown>).id === 'string',
            )
            .map((x) => ({
              id: x.id as string,
              current: x.current === true,
              label: [
                x.user_agent,
                x.ip,
                typeof x.last_used_at === 'number'
                  ? new Date(x.last_used_at * (x.last_used_at < 1e12 ? 1000 : 1)).toLocaleString(
                      localeOf(getLanguage()),
                    )
                  : null,
              ]
                .filter((v) => typeof v === 'string' && v)
                .join(' · '),
            })),
        );
      },
      (err: unknown) => setError(errText(err)),
    );
  useEffect(() => {
    void load();
    // Loaded once when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div>
      {error && <p className="error">{error}</p>}
      {!rows && !error && <p className="hint">Загружаем…</p>}
      <ul className="sessions">
        {rows?.map((r) => (
          <li key={r.id}>
            <span>
              {r.label || r.id}
              {r.current ? ' (этот сеанс)' : ''}
            </span>
            {!r.current && (
              <button
                className="btn small secondary"
                onClick={() => auth.endSession(r.id).then(load, (err: unknown) => setError(errText(err)))}
              >
                Завершить
              </button>
            )}
          </li>
        ))}
      </ul>
      <button
        className="btn secondary"
        style={{ marginTop: 12 }}
        onClick={() => auth.logoutAll().then(load, (err: unknown) => setError(errText(err)))}
      >
        Завершить все сеансы
      </button>
    </div>
  );
}

export function TwoFactor() {
  const { auth } = useServices();
  const [status, setStatus] = useState<{
    enabled: boolean;
    recoveryLeft: number;
    trustedDevices: number;
  } | null>(null);
  const [password, setPassword] = useState('');
  const [setup, setSetup] = useState<{ secret: string; otpauthUrl: string } | null>(null);
  const [code, setCode] = useState('');
  const [codes, setCodes] = useState<string[] | null>(null);
  const [msg, setMsg] = useState<string | null>(null);
  const reload = () => auth.mfaStatus().then(setStatus, (err: unknown) => setMsg(errText(err)));
  useEffect(() => {
    void reload();
    // Loaded once when the tab opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const run = (fn: () => Promise<void>) => (e?: FormEvent) => {
    e?.preventDefault();
    setMsg(null);
    fn().catch((err: unknown) => setMsg(errText(err)));
  };
  if (!status) return <p className="hint">{msg ?? 'Загружаем…'}</p>;
  return (
    <div>
      <p data-testid="mfa-state">
        {status.enabled ? 'Двухфакторная защита включена' : 'Двухфакторная защита выключена'}
      </p>
      {status.enabled && <p className="hint">{`Осталось резервных кодов: ${status.recoveryLeft}`}</p>}
      {codes && (
        <>
          <p className="hint">Сохраните резервные коды — каждый работает один раз:</p>
          <pre className="support" data-testid="recovery-codes" data-i18n-skip>
            {codes.join('\n')}
          </pre>
        </>
      )}
      {setup ? (
        <form
          onSubmit={run(async () => {
            setCodes(await auth.mfaEnable(code));
            setSetup(null);
            setCode('');
            await reload();
          })}
        >
          <p className="hint">Добавьте ключ в приложение-аутентификатор и введите код из него.</p>
          <p className="code" data-testid="totp-secret" data-i18n-skip>
            {setup.secret}
          </p>
          <Field
            id="totp-code"
            label="Код из приложения"
            inputMode="numeric"
            autoComplete="one-time-code"
            value={code}
            onValue={setCode}
            required
          />
          <button className="btn" type="submit">
            Включить
          </button>
        </form>
      ) : (
        <form
          onSubmit={run(async () => {
            if (status.enabled) {
              await auth.mfaDisable(password);
              setCodes(null);
            } else setSetup(await auth.mfaSetup(password));
            setPassword('');
            await reload();
          })}
        >
          <PasswordField
            id="mfa-password"
            label="Пароль"
            autoComplete="current-password"
            value={password}
            onValue={setPassword}
          />
          <div className="row">
            <button className="btn secondary" type="submit">
              {status.enabled ? 'Выключить' : 'Настроить'}
            </button>
            {status.enabled && (
              <button
                className="btn secondary"
                type="button"
                onClick={run(async () => {
                  setCodes(await auth.mfaRecoveryCodes(password));
                  await reload();
                })}
              >
                Новые резервные коды
              </button>
            )}
          </div>
        </form>
      )}
      {status.trustedDevices > 0 && (
        <button
          className="btn small secondary"
          style={{ marginTop: 12 }}
          onClick={run(async () => {
            await auth.forgetTrustedDevices();
            await reload();
          })}
        >
          {`Забыть доверенные устройства (${status.trustedDevices})`}
        </button>
      )}
      <FormError error={msg} />
    </div>
  );
}
