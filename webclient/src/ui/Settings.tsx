import { useState } from 'react';
import { normaliseServerList } from '../api/servers';
import { ConnectionStatus } from './ConnectionStatus';
import { CLIENT_VERSION } from '../core/config';
import {
  applyLanguage,
  getLanguage,
  LANG_KEY,
  LANG_NAMES,
  LANGUAGES,
  localeOf,
  type Lang,
} from '../core/i18n/lang';
import { supportText } from '../gateway/connection';
import { connectionStore } from '../gateway/status';
import { Dialog } from './Dialog';
import { tabListKeys } from './keys';
import { AssistantTab } from '../assistant/ui/AssistantTab';
import { HotkeysTab } from '../native/hotkeys/ui/HotkeysTab';
import { WindowTab } from '../native/ui/WindowTab';
import { PrivacyTab } from '../native/games/ui/PrivacyTab';
import { Account, Sessions, TwoFactor } from '../auth/ui/AccountTabs';
import { Notifications } from '../community/ui/NotificationsTab';
import { useConnection, useServices, useSettings } from './hooks';
import { VoiceAudioPage, VoiceUiContext } from '../voice/ui';
import { useVoiceUiValue } from './VoicePanel';

export type Tab =
  | 'account'
  | 'voice'
  | 'security'
  | 'sessions'
  | 'privacy'
  | 'language'
  | 'notifications'
  | 'hotkeys'
  | 'window'
  | 'assistant'
  | 'connection';

export function SettingsDialog({
  onClose,
  initialTab = 'account',
}: {
  onClose: () => void;
  initialTab?: Tab;
}) {
  const [tab, setTab] = useState<Tab>(initialTab);
  const tabs: Array<[Tab, string]> = [
    ['account', 'Аккаунт'],
    ['voice', 'Голос и звук'],
    ['security', 'Двухфакторная защита'],
    ['sessions', 'Сеансы'],
    ['privacy', 'Конфиденциальность'],
    ['language', 'Язык'],
    ['notifications', 'Уведомления'],
    ['hotkeys', 'Горячие клавиши'],
    ['window', 'Окно'],
    ['assistant', 'Ассистент'],
    ['connection', 'Подключение'],
  ];
  return (
    <Dialog title="Настройки" onClose={onClose} wide>
      <div className="settings">
        <nav role="tablist" aria-orientation="vertical" onKeyDown={tabListKeys}>
          {tabs.map(([id, label]) => (
            <button key={id} role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </nav>
        <section role="tabpanel">
          {tab === 'account' && <Account />}
          {tab === 'voice' && <VoiceTab />}
          {tab === 'security' && <TwoFactor />}
          {tab === 'sessions' && <Sessions />}
          {tab === 'privacy' && <PrivacyTab />}
          {tab === 'language' && <Language />}
          {tab === 'notifications' && <Notifications />}
          {tab === 'hotkeys' && <HotkeysTab />}
          {tab === 'window' && <WindowTab />}
          {tab === 'assistant' && <AssistantTab />}
          {tab === 'connection' && <Connection />}
        </section>
      </div>
      <footer>
        <button className="btn" onClick={onClose}>
          Закрыть
        </button>
      </footer>
    </Dialog>
  );
}

function VoiceTab() {
  const ui = useVoiceUiValue();
  if (!ui) return <p className="hint">Голос работает только в главном окне.</p>;
  return (
    <VoiceUiContext.Provider value={ui}>
      <VoiceAudioPage />
    </VoiceUiContext.Provider>
  );
}

function Language() {
  const { storage } = useServices();
  const [lang, setLang] = useState<Lang>(getLanguage());
  return (
    <div className="field">
      <label htmlFor="lang">Язык интерфейса</label>
      <select
        id="lang"
        data-i18n-skip
        value={lang}
        onChange={(e) => {
          const l = e.target.value as Lang;
          setLang(l);
          storage.setItem(LANG_KEY, l);
          void applyLanguage(l);
        }}
      >
        {LANGUAGES.map((l) => (
          <option key={l} value={l}>
            {LANG_NAMES[l]}
          </option>
        ))}
      </select>
    </div>
  );
}

function Connection() {
  const { settings, cfg } = useServices();
  const url = useConnection((s) => s.url);
  const apiBase = useSettings((s) => s.apiBase);
  const servers = useSettings((s) => s.servers);
  const [text, setText] = useState(servers.join('\n'));
  const status = useConnection((s) => s.status);
  const diag = connectionStore.getState().diagnostics;
  const support =
    diag && status !== 'online' ? supportText(diag, CLIENT_VERSION, url, localeOf(getLanguage())) : '';
  return (
    <div>
      <p>
        Состояние: <ConnectionStatus />
      </p>
      <p className="hint">API: {apiBase}</p>
      {support && (
        <>
          <pre className="support" data-i18n-skip>
            {support}
          </pre>
          <button
            className="btn small secondary"
            onClick={() => void navigator.clipboard?.writeText(support).catch(() => undefined)}
          >
            Скопировать для поддержки
          </button>
        </>
      )}
      <div className="field" style={{ marginTop: 16 }}>
        <label htmlFor="servers">Резервные серверы API (по одному в строке)</label>
        <textarea
          id="servers"
          className="input"
          rows={3}
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </div>
      <button
        className="btn small secondary"
        onClick={() => {
          const list = normaliseServerList(text, cfg);
          settings.getState().update({ servers: list });
          setText(list.join('\n'));
        }}
      >
        Сохранить серверы
      </button>
    </div>
  );
}
