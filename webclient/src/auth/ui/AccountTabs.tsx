// The settings pages of the account: name and password, two-factor protection, signed-in sessions.
import { useEffect, useState, type FormEvent } from 'react';
import { apiErrorText as errText, registrationErrorText } from '../../api/errors';
import type { TrustedDevice } from '../auth';
import { getLanguage, localeOf } from '../../core/i18n/lang';
import { Field, FormError, PasswordField, SubmitButton } from '../../ui/forms';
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
      {user?.is_guest && <GuestUpgrade />}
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
      {status.trustedDevices > 0 && <TrustedDevices onChanged={() => void reload()} />}
      <FormError error={msg} />
    </div>
  );
}

const DEVICE_KINDS: Record<string, string> = {
  desktop: 'Компьютер',
  android: 'Телефон',
  web: 'Браузер',
};

function when(iso: string | null): string {
  if (!iso) return '';
  const t = Date.parse(iso);
  return Number.isNaN(t) ? '' : new Date(t).toLocaleString(localeOf(getLanguage()));
}

/** Devices that skip the two-factor step, each one removable, and all of them at once. */
function TrustedDevices({ onChanged }: { onChanged: () => void }) {
  const { auth } = useServices();
  const [rows, setRows] = useState<TrustedDevice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () => auth.trustedDevices().then(setRows, (err: unknown) => setError(errText(err)));
  useEffect(() => {
    void load();
    // Loaded once when the page opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const act = (fn: () => Promise<unknown>) => () => {
    setError(null);
    fn().then(
      () => {
        onChanged();
        return load();
      },
      (err: unknown) => setError(errText(err)),
    );
  };
  return (
    <section className="trusted-devices" style={{ marginTop: 16 }}>
      <h3>Доверенные устройства</h3>
      <p className="hint">На этих устройствах вход не спрашивает код.</p>
      {!rows && !error && <p className="hint">Загружаем…</p>}
      <ul className="sessions" data-testid="trusted-devices">
        {rows?.map((d) => (
          <li key={d.id} data-device={d.id}>
            <span>
              {DEVICE_KINDS[d.kind] ?? (d.kind || 'Устройство')}
              {d.lastUsedAt ? ` · ${when(d.lastUsedAt)}` : d.createdAt ? ` · ${when(d.createdAt)}` : ''}
            </span>
            <button className="btn small secondary" onClick={act(() => auth.forgetTrustedDevice(d.id))}>
              Забыть
            </button>
          </li>
        ))}
      </ul>
      {rows && rows.length > 1 && (
        <button className="btn small secondary" onClick={act(() => auth.forgetTrustedDevices())}>
          Забыть все устройства
        </button>
      )}
      <FormError error={error} />
    </section>
  );
}

/** What is wrong with the guest upgrade form, or null when it can be sent. */
export function upgradeFormProblem(f: { username: string; email: string; password: string; repeat: string }) {
  if (!f.username.trim() || !f.email.trim() || !f.password) return 'Заполните все поля';
  if (f.password !== f.repeat) return 'Пароли не совпадают';
  return null;
}

/** A guest keeps their servers and messages and gets a name, an e-mail and a password. */
export function GuestUpgrade() {
  const { auth } = useServices();
  const [form, setForm] = useState({ username: '', email: '', password: '', repeat: '' });
  const [verify, setVerify] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = (k: keyof typeof form) => (v: string) => setForm({ ...form, [k]: v });
  const submit = (check: () => string | null, fn: () => Promise<void>) => (e: FormEvent) => {
    e.preventDefault();
    const problem = check();
    setError(problem);
    if (problem) return;
    setBusy(true);
    fn()
      .catch((err: unknown) => setError(registrationErrorText(err)))
      .finally(() => setBusy(false));
  };
  if (verify !== null) {
    return (
      <form
        className="guest-upgrade"
        onSubmit={submit(
          () => (/^\d{6}$/.test(code) ? null : 'Введите 6 цифр из письма'),
          () => auth.guestUpgradeVerify(code),
        )}
      >
        <h3>Полный аккаунт</h3>
        <p className="hint">{`Мы отправили код на ${verify}. Проверьте «Спам», если письма нет.`}</p>
        <Field
          id="upgrade-code"
          label="Код из письма"
          inputMode="numeric"
          autoComplete="one-time-code"
          value={code}
          onValue={(v) => setCode(v.replace(/\D/g, '').slice(0, 6))}
          required
        />
        <FormError error={error} />
        <SubmitButton busy={busy}>Подтвердить</SubmitButton>
      </form>
    );
  }
  return (
    <form
      className="guest-upgrade"
      onSubmit={submit(
        () => upgradeFormProblem(form),
        async () => {
          const res = await auth.guestUpgrade(form);
          if (res.kind === 'verify') setVerify(res.email);
        },
      )}
    >
      <h3>Полный аккаунт</h3>
      <p className="hint">Сохраните гостевой аккаунт: серверы и друзья останутся с вами.</p>
      <Field
        id="upgrade-name"
        label="Имя пользователя"
        value={form.username}
        onValue={set('username')}
        required
      />
      <Field
        id="upgrade-email"
        label="Почта"
        type="email"
        value={form.email}
        onValue={set('email')}
        required
      />
      <PasswordField
        id="upgrade-pass"
        label="Пароль"
        autoComplete="new-password"
        value={form.password}
        onValue={set('password')}
        onPaste={(e) => {
          e.preventDefault();
          setError('Введите пароль вручную — вставка отключена');
        }}
      />
      <PasswordField
        id="upgrade-repeat"
        label="Повторите пароль"
        autoComplete="new-password"
        value={form.repeat}
        onValue={set('repeat')}
        onPaste={(e) => {
          e.preventDefault();
          setError('Введите пароль вручную — вставка отключена');
        }}
      />
      <FormError error={error} />
      <SubmitButton busy={busy}>Сделать полным аккаунтом</SubmitButton>
    </form>
  );
}
