import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type FormEvent } from 'react';
import { MFA_PROMPTS, MFA_REASONS, MfaRequiredError, type MfaChallenge } from '../auth';
import { ApiError, registrationErrorText, signInErrorText } from '../../api/errors';
import { loadBridge } from '../../native/bridge';
import {
  cancelBrowserSignIn,
  CORVIN_LOGIN_REJECTED,
  signInWithBrowser,
  webSignInPath,
  type LoginProvider,
} from '../browserLogin';
import { isDesktopHost } from '../../native/host';
import { PENDING_INVITE_KEY } from '../../core/links';
import { tabListKeys } from '../../ui/keys';
import { Field, FormError, PasswordField, SubmitButton } from '../../ui/forms';
import { useServices, useSession } from '../../ui/hooks';
import { useViewModel } from '../../ui/useViewModel';
import { Countdown } from '../../core/viewModel';
import { MfaStepModel } from '../mfaStep';
import { QrSignInModel } from '../qrSignIn';
import { PasswordResetModel } from '../passwordReset';

type Tab = 'signin' | 'register' | 'qr' | 'guest';

const PROVIDERS: [LoginProvider, string][] = [
  ['google', 'Google'],
  ['yandex', 'Яндекс'],
  ['github', 'GitHub'],
];

const NO_PASTE = 'Введите пароль вручную — вставка отключена';

export function AuthScreen() {
  const notice = useSession((s) => s.notice);
  const [tab, setTab] = useState<Tab>('signin');
  const [mfa, setMfa] = useState<MfaChallenge | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const tabs: Array<[Tab, string]> = [
    ['signin', 'Вход'],
    ['register', 'Регистрация'],
    ['qr', 'QR-код'],
    ['guest', 'Гость'],
  ];
  return (
    <main className="auth-page">
      <section className="auth-card" aria-labelledby="auth-title">
        <h1 id="auth-title">Corvin Tide</h1>
        <p className="sub">Голос, серверы и друзья — в одном окне</p>
        {(info || notice) && (
          <div className="notice" role="status">
            {info ?? notice}
          </div>
        )}
        {mfa ? (
          <MfaStep
            challenge={mfa}
            onBack={(msg) => {
              setMfa(null);
              setInfo(msg ?? null);
            }}
          />
        ) : (
          <>
            <div className="tabs" role="tablist" onKeyDown={tabListKeys}>
              {tabs.map(([id, label]) => (
                <button
                  key={id}
                  role="tab"
                  aria-selected={tab === id}
                  onClick={() => setTab(id)}
                  id={`tab-${id}`}
                >
                  {label}
                </button>
              ))}
            </div>
            <div role="tabpanel" aria-labelledby={`tab-${tab}`}>
              {tab === 'signin' && <SignInForm onMfa={setMfa} />}
              {tab === 'register' && <RegisterForm onMfa={setMfa} />}
              {tab === 'qr' && <QrSignIn onMfa={setMfa} />}
              {tab === 'guest' && <GuestForm />}
            </div>
          </>
        )}
      </section>
    </main>
  );
}

function useLocalAuth(): boolean {
  const { auth } = useServices();
  const [local, setLocal] = useState(false);
  useEffect(() => {
    let live = true;
    void auth.options().then((o) => live && setLocal(o.localAuth));
    return () => {
      live = false;
    };
  }, [auth]);
  return local;
}

function SignInForm({ onMfa }: { onMfa: (c: MfaChallenge) => void }) {
  const { auth, cfg } = useServices();
  const localAllowed = useLocalAuth();
  const [mode, setMode] = useState<'corvin' | 'local'>('corvin');
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [resetting, setResetting] = useState(false);

  async function submit(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (mode === 'local') await auth.loginLocal(login, password);
      else await auth.loginCorvin(login, password);
    } catch (err) {
      if (err instanceof MfaRequiredError) onMfa(err.challenge);
      else setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  async function browserLogin(provider: LoginProvider | null) {
    setError(null);
    if (!isDesktopHost()) {
      location.href = `${cfg.signInSite || location.origin}${webSignInPath(provider)}`;
      return;
    }
    setBusy(true);
    try {
      const result = await signInWithBrowser(await loadBridge(), provider);
      if (!('token' in result)) {
        setError(result.message);
        return;
      }
      try {
        await auth.loginWithCorvinSignInToken(result.token);
      } catch (err) {
        if (err instanceof MfaRequiredError) onMfa(err.challenge);
        else if (err instanceof ApiError && err.status === 401) setError(CORVIN_LOGIN_REJECTED);
        else setError(signInErrorText(err));
      }
    } catch (err) {
      setError(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  const cancelBrowserLogin = () => {
    if (isDesktopHost())
      void loadBridge()
        .then(cancelBrowserSignIn)
        .catch(() => undefined);
  };

  if (resetting)
    return (
      <PasswordResetForm
        email={login.includes('@') ? login : ''}
        onClose={(email) => {
          setResetting(false);
          if (email) setLogin(email);
        }}
      />
    );
  return (
    <form onSubmit={submit} aria-label="Вход">
      {localAllowed && (
        <div className="row" style={{ marginBottom: 12 }} role="radiogroup" aria-label="Тип аккаунта">
          <label className="check">
            <input type="radio" name="acct" checked={mode === 'corvin'} onChange={() => setMode('corvin')} />{' '}
            Аккаунт Corvin
          </label>
          <label className="check">
            <input type="radio" name="acct" checked={mode === 'local'} onChange={() => setMode('local')} />{' '}
            Локальный аккаунт
          </label>
        </div>
      )}
      <Field
        id="login"
        label={mode === 'local' ? 'Почта или имя пользователя' : 'Почта'}
        autoComplete="username"
        value={login}
        onValue={setLogin}
        required
        autoFocus
      />
      <PasswordField
        id="password"
        label="Пароль"
        autoComplete="current-password"
        value={password}
        onValue={setPassword}
      />
      <button className="link" type="button" onClick={() => setResetting(true)} disabled={busy}>
        Забыли пароль?
      </button>
      <FormError error={error} />
      <div className="row">
        <SubmitButton busy={busy}>{busy ? 'Входим…' : 'Войти'}</SubmitButton>
        <button
          className="btn secondary"
          type="button"
          onClick={() => void browserLogin(null)}
          disabled={busy}
        >
          Войти через браузер
        </button>
        {busy && isDesktopHost() && (
          <button className="btn secondary" type="button" onClick={cancelBrowserLogin}>
            Отменить вход через браузер
          </button>
        )}
      </div>
      <div className="row" aria-label="Войти через">
        {PROVIDERS.map(([id, label]) => (
          <button
            key={id}
            className="btn secondary"
            type="button"
            onClick={() => void browserLogin(id)}
            disabled={busy}
          >
            {label}
          </button>
        ))}
      </div>
    </form>
  );
}

const blockPaste = (set: (t: string) => void) => ({
  onPaste: (e: ClipboardEvent) => {
    e.preventDefault();
    set(NO_PASTE);
  },
  onDrop: (e: DragEvent) => {
    e.preventDefault();
    set(NO_PASTE);
  },
});

function RegisterForm({ onMfa }: { onMfa: (c: MfaChallenge) => void }) {
  const { auth } = useServices();
  const [f, setF] = useState({ username: '', email: '', displayName: '', password: '', repeat: '' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [verify, setVerify] = useState<{ email: string; resendAfter: number } | null>(null);

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (f.password !== f.repeat) return setError('Пароли не совпадают');
    setBusy(true);
    setError(null);
    try {
      const r = await auth.register(f);
      if (r.kind === 'verify') setVerify({ email: r.email, resendAfter: r.resendAfter });
    } catch (err) {
      if (err instanceof MfaRequiredError) onMfa(err.challenge);
      else setError(registrationErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  if (verify) return <VerifyEmail email={verify.email} resendAfter={verify.resendAfter} />;
  const set = (k: keyof typeof f) => (value: string) => setF({ ...f, [k]: value });
  return (
    <form onSubmit={submit} aria-label="Регистрация">
      <Field
        id="reg-username"
        label="Имя пользователя"
        autoComplete="username"
        value={f.username}
        onValue={set('username')}
        required
        autoFocus
      />
      <Field
        id="reg-email"
        label="Почта"
        type="email"
        autoComplete="email"
        value={f.email}
        onValue={set('email')}
        required
      />
      <Field
        id="reg-display"
        label="Отображаемое имя (необязательно)"
        value={f.displayName}
        onValue={set('displayName')}
        maxLength={32}
      />
      <PasswordField
        id="reg-password"
        label="Пароль"
        autoComplete="new-password"
        value={f.password}
        onValue={set('password')}
        {...blockPaste(setError)}
      />
      <PasswordField
        id="reg-repeat"
        label="Повторите пароль"
        autoComplete="new-password"
        value={f.repeat}
        onValue={set('repeat')}
        {...blockPaste(setError)}
      />
      <FormError error={error} />
      <SubmitButton busy={busy}>{busy ? 'Создаём…' : 'Создать аккаунт'}</SubmitButton>
    </form>
  );
}

// The two steps of a forgotten password; `onClose` gets the address once the password is new, so
// the sign-in form can be filled with it.
function PasswordResetForm({ email, onClose }: { email: string; onClose: (email?: string) => void }) {
  const { auth } = useServices();
  const [{ step, email: sentTo, busy, error, resendLeft }, reset] = useViewModel(
    () => new PasswordResetModel(auth, email),
    [auth],
  );
  const [address, setAddress] = useState(email);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [pasteNotice, setPasteNotice] = useState<string | null>(null);
  const back = (
    <button className="link" type="button" onClick={() => onClose()}>
      Вернуться ко входу
    </button>
  );

  if (step === 'done')
    return (
      <div role="status" aria-label="Новый пароль">
        <p className="hint">Пароль изменён. Войдите с новым паролем.</p>
        <button className="btn" type="button" onClick={() => onClose(sentTo)} autoFocus>
          Войти
        </button>
      </div>
    );
  if (step === 'email')
    return (
      <form
        aria-label="Восстановление пароля"
        onSubmit={(e) => {
          e.preventDefault();
          void reset.requestCode(address);
        }}
      >
        <p className="hint">Мы отправим код для смены пароля на почту аккаунта.</p>
        <Field
          id="reset-email"
          label="Почта"
          type="email"
          autoComplete="email"
          value={address}
          onValue={setAddress}
          required
          autoFocus
        />
        <FormError error={error} />
        <div className="row">
          <SubmitButton busy={busy}>Получить код</SubmitButton>
          {back}
        </div>
      </form>
    );
  return (
    <form
      aria-label="Восстановление пароля"
      onSubmit={(e) => {
        e.preventDefault();
        setPasteNotice(null);
        void reset.confirm(code, password, repeat);
      }}
    >
      <p className="hint">{`Если у ${sentTo} есть аккаунт, мы отправили на неё код. Проверьте «Спам», если письма нет.`}</p>
      <MailCodeField id="reset-code" value={code} onValue={setCode} />
      <PasswordField
        id="reset-password"
        label="Новый пароль"
        autoComplete="new-password"
        value={password}
        onValue={setPassword}
        {...blockPaste(setPasteNotice)}
      />
      <PasswordField
        id="reset-repeat"
        label="Повторите пароль"
        autoComplete="new-password"
        value={repeat}
        onValue={setRepeat}
        {...blockPaste(setPasteNotice)}
      />
      <FormError error={pasteNotice ?? error} />
      <div className="row">
        <SubmitButton busy={busy}>Сменить пароль</SubmitButton>
        <button
          className="btn secondary"
          type="button"
          disabled={resendLeft > 0 || busy}
          onClick={() => void reset.resend()}
        >
          {resendLeft > 0 ? `Отправить код ещё раз (${resendLeft})` : 'Отправить код ещё раз'}
        </button>
      </div>
      <div className="row">
        <button className="link" type="button" onClick={() => reset.changeEmail()}>
          Другая почта
        </button>
        {back}
      </div>
    </form>
  );
}

function useCountdown(seconds: number): [number, (s: number) => void] {
  const [{ left }, countdown] = useViewModel(() => new Countdown(seconds), []);
  return [left, (s) => countdown.restart(s)];
}

function VerifyEmail({ email, resendAfter }: { email: string; resendAfter: number }) {
  const { auth } = useServices();
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [left, setLeft] = useCountdown(resendAfter);
  async function submit(e: FormEvent) {
    e.preventDefault();
    if (code.length !== 6) return setError('Введите 6 цифр из письма');
    setBusy(true);
    setError(null);
    try {
      await auth.verifyRegistration(email, code);
    } catch (err) {
      setError(registrationErrorText(err));
    } finally {
      setBusy(false);
    }
  }
  return (
    <form onSubmit={submit} aria-label="Подтверждение почты">
      <p className="hint">{`Мы отправили код на ${email}. Проверьте «Спам», если письма нет.`}</p>
      <MailCodeField id="reg-code" value={code} onValue={setCode} />
      <FormError error={error} />
      <div className="row">
        <SubmitButton busy={busy}>Подтвердить</SubmitButton>
        <button
          className="btn secondary"
          type="button"
          disabled={left > 0}
          onClick={() => {
            auth.resendRegistration(email).then(
              () => setLeft(resendAfter || 60),
              (err: unknown) => setError(registrationErrorText(err)),
            );
          }}
        >
          {left > 0 ? `Отправить код ещё раз (${left})` : 'Отправить код ещё раз'}
        </button>
      </div>
    </form>
  );
}

function MfaStep({ challenge, onBack }: { challenge: MfaChallenge; onBack: (message?: string) => void }) {
  const { auth } = useServices();
  const [code, setCode] = useState('');
  const onBackRef = useRef(onBack);
  useEffect(() => {
    onBackRef.current = onBack;
  });
  const [{ mode, trust, error, busy, telegramNumber: tgNumber, resendLeft: left }, mfa] = useViewModel(
    () => new MfaStepModel(auth, challenge, (message) => onBackRef.current(message)),
    [auth, challenge],
  );

  function submit(e: FormEvent) {
    e.preventDefault();
    void mfa.submit(code);
  }

  const reasons = challenge.reasons.map((r) => MFA_REASONS[r] ?? r);
  return (
    <form onSubmit={submit} aria-label="Подтверждение входа">
      <h2 style={{ fontSize: 18, marginTop: 0 }}>Подтверждение входа</h2>
      {reasons.length > 0 && <p className="hint">{`Мы просим подтверждение: ${reasons.join(', ')}.`}</p>}
      {tgNumber !== undefined && <p className="notice">{`Выберите в Telegram число ${String(tgNumber)}`}</p>}
      <p className="hint">{MFA_PROMPTS[mode]}</p>
      <Field
        id="mfa-code"
        label="Код"
        autoComplete="one-time-code"
        value={code}
        onValue={setCode}
        autoFocus
        required
      />
      {mode !== 'email' && (
        <label className="check">
          <input type="checkbox" checked={trust} onChange={(e) => mfa.setTrust(e.target.checked)} /> Запомнить
          это устройство
        </label>
      )}
      <FormError error={error} />
      <div className="row">
        <SubmitButton busy={busy}>Подтвердить</SubmitButton>
        {challenge.recoveryAllowed && mode !== 'recovery' && (
          <button className="link" type="button" onClick={() => mfa.setMode('recovery')}>
            Резервный код
          </button>
        )}
        {mode === 'email' && (
          <button className="link" type="button" disabled={left > 0} onClick={() => void mfa.resendEmail()}>
            {left > 0 ? `Отправить ещё раз (${left})` : 'Отправить ещё раз'}
          </button>
        )}
        {mfa.pollsTelegram && mode !== 'telegram' && (
          <button className="link" type="button" onClick={() => void mfa.sendTelegramCode()}>
            Получить код в Telegram
          </button>
        )}
        <button className="link" type="button" onClick={() => onBack()}>
          Назад
        </button>
      </div>
    </form>
  );
}

function QrSignIn({ onMfa }: { onMfa: (c: MfaChallenge) => void }) {
  const { auth } = useServices();
  const onMfaRef = useRef(onMfa);
  useEffect(() => {
    onMfaRef.current = onMfa;
  });
  const [{ qr, message, error }, model] = useViewModel(
    () => new QrSignInModel(auth, (challenge) => onMfaRef.current(challenge)),
    [auth],
  );
  const restart = () => model.restart();

  return (
    <div>
      {message && <p className="notice">{message}</p>}
      {qr?.svg ? (
        // The picture is the server's own SVG of the code; it is drawn as an image, never as markup.
        <img
          className="qr-box"
          alt="QR-код для входа"
          src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(qr.svg)}`}
        />
      ) : (
        !error && <p className="hint">Создаём код…</p>
      )}
      <p className="hint">Отсканируйте в мобильном приложении Tide: меню «Войти на компьютере».</p>
      <FormError error={error} />
      <button className="btn secondary" type="button" onClick={restart}>
        Обновить код
      </button>
    </div>
  );
}

function GuestForm() {
  const { auth, storage } = useServices();
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [tried, setTried] = useState(0);
  const [error, setError] = useState<string | null>(null);
  async function submit(e: FormEvent) {
    e.preventDefault();
    setBusy(true);
    setError(null);
    setTried(0);
    try {
      await auth.guest(name, storage.getItem(PENDING_INVITE_KEY), setTried);
    } catch (err) {
      setError(
        err instanceof Error && err.message && !/^HTTP \d+$/.test(err.message)
          ? err.message
          : 'Не удалось войти как гость',
      );
    } finally {
      setBusy(false);
    }
  }
  return (
    <form onSubmit={submit} aria-label="Вход гостем">
      <p className="hint">Гостевой аккаунт: без почты и пароля, его можно сохранить позже.</p>
      <Field
        id="guest-name"
        label="Как вас называть"
        value={name}
        onValue={setName}
        maxLength={32}
        autoFocus
      />
      <FormError error={error} />
      <SubmitButton busy={busy} aria-busy={busy}>
        {busy ? 'Проверяем, что вы не бот…' : 'Войти как гость'}
      </SubmitButton>
      {busy && tried > 0 && (
        <p className="hint" aria-live="polite">
          {`Проверено вариантов: ${tried}`}
        </p>
      )}
    </form>
  );
}

/** The six digits a mailed code carries; anything else typed is dropped. */
function MailCodeField({ id, value, onValue }: { id: string; value: string; onValue: (v: string) => void }) {
  return (
    <Field
      id={id}
      label="Код из письма"
      inputMode="numeric"
      autoComplete="one-time-code"
      value={value}
      onChange={(e) => onValue(e.target.value.replace(/\D/g, '').slice(0, 6))}
      autoFocus
    />
  );
}
