// Start-up sequence of the main script.
import { probeAndChoose } from '../api/servers';
import { createServices, type Services } from './app';
import { installDiagnostics } from './diag';
import { windowRole, type WindowRole } from './host';
import { loadBridge } from '../native/bridge';
import { isDesktopHost } from '../native/host';
import { applyLanguage, chooseLanguage, LANG_KEY, tr } from '../core/i18n/lang';
import { recordAttribution } from '../core/links';
import { fadeSplash } from './splash';
import { safeStorage } from '../core/storage';
import { browserLoginErrorText } from '../api/errors';
import { installActivityTracking } from './activity';

declare global {
  interface Window {
    __ctSplashAt?: number;
  }
}

function withTimeout<T>(p: Promise<T>, ms: number): Promise<T | null> {
  return Promise.race([p, new Promise<null>((r) => setTimeout(() => r(null), ms))]);
}

/** Reads and removes the plain-browser sign-in return ("#corvin_login=..."). */
function takeBrowserLoginReturn(s: Services): void {
  const hash = location.hash;
  const ok = /^#corvin_login=([^&]+)/.exec(hash);
  const bad = /^#corvin_login_error=([^&]+)/.exec(hash);
  if (!ok && !bad) return;
  history.replaceState(null, '', location.pathname + location.search);
  if (ok) {
    s.auth.loginWithCorvinSignInToken(decodeURIComponent(ok[1]!)).catch(() => {
      s.session.getState().setNotice('Сайт Corvin не подтвердил вход. Попробуйте ещё раз.');
    });
  } else {
    const text = browserLoginErrorText(decodeURIComponent(bad![1]!));
    if (text) s.session.getState().setNotice(text);
  }
}

function installLinkHandling(s: Services): void {
  const url = new URL(location.href);
  const invite = url.searchParams.get('invite');
  if (invite) {
    url.searchParams.delete('invite');
    history.replaceState(null, '', url.pathname + url.search + url.hash);
    s.links.handle(invite);
  }
  if (/qr-login\//.test(location.hash)) {
    s.links.handle(location.hash);
    history.replaceState(null, '', location.pathname + location.search);
  }
  if (isDesktopHost()) {
    const handleAll = (p: unknown) =>
      (Array.isArray(p) ? p : [p]).forEach((l) => typeof l === 'string' && s.links.handle(l));
    // The link the program was started with, then every link a second launch hands over.
    void loadBridge()
      .then(async (bridge) => {
        await bridge.onDeepLink(handleAll);
        handleAll(await bridge.currentDeepLinks());
      })
      .catch(() => undefined);
  }
}

function translateDialogs(): void {
  const { alert, confirm, prompt } = window;
  window.alert = (m?: unknown) => alert.call(window, typeof m === 'string' ? tr(m) : m);
  window.confirm = (m?: string) => confirm.call(window, m === undefined ? m : tr(m));
  window.prompt = (m?: string, d?: string) => prompt.call(window, m === undefined ? m : tr(m), d);
}

export async function boot(render: (role: WindowRole, s: Services | null) => void): Promise<void> {
  recordAttribution(location.search, safeStorage);
  const services = createServices();
  installDiagnostics();
  const role = windowRole(location.hash);
  if (role !== 'main') {
    render(role, services);
    return;
  }
  installActivityTracking();
  installLinkHandling(services);
  takeBrowserLoginReturn(services);
  translateDialogs();
  const lang = chooseLanguage(safeStorage.getItem(LANG_KEY), navigator.languages ?? []);
  const st = services.settings;
  await Promise.all([
    applyLanguage(lang).catch(() => undefined),
    withTimeout(
      probeAndChoose({ get: () => st.getState(), set: (p) => st.getState().update(p) }, services.cfg, {
        fetch: (...a) => fetch(...a),
        now: () => performance.now(),
        log: (t) => console.info(t),
      }).catch(() => null),
      3000,
    ),
  ]);
  if (services.session.getState().accessToken) void services.links.joinPending();
  render(role, services);
  await fadeSplash(document, window.__ctSplashAt, {
    now: () => performance.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  });
}
