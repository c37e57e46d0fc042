import { useEffect, useState, type FormEvent } from 'react';
import { apiErrorText } from '../../api/errors';
import { parseIncomingLink } from '../../core/links';
import { parseGuild } from '../store';
import { Dialog } from '../../ui/Dialog';
import { DialogActions, Field, FormError } from '../../ui/forms';
import { tabListKeys } from '../../ui/keys';
import { GuestAccessSwitch } from './GuestAccess';
import { useChat, useServices, useSettings } from '../../ui/hooks';

export function CreateServerDialog({ onClose }: { onClose: () => void }) {
  const { client, chat, gateway, links } = useServices();
  const [mode, setMode] = useState<'create' | 'join'>('create');
  const [name, setName] = useState('');
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  async function create(e: FormEvent) {
    e.preventDefault();
    const n = name.trim();
    if (!n) return setError('Введите название сервера');
    setBusy(true);
    setError(null);
    try {
      const res = await client.api.post<unknown>('/api/v1/guilds', { name: n });
      const g = parseGuild(
        res && typeof res === 'object' && 'guild' in res ? (res as { guild: unknown }).guild : res,
      );
      if (g) chat.getState().upsertGuild(g);
      await gateway.loadGuilds();
      if (g) chat.getState().selectGuild(g.id);
      onClose();
    } catch (err) {
      setError(apiErrorText(err));
    } finally {
      setBusy(false);
    }
  }

  async function join(e: FormEvent) {
    e.preventDefault();
    const link = parseIncomingLink(code);
    if (!link || link.kind !== 'invite') return setError('Неверная ссылка-приглашение');
    setBusy(true);
    await links.joinInvite(link.code);
    setBusy(false);
    onClose();
  }

  return (
    <Dialog title={mode === 'create' ? 'Создать сервер' : 'Вступить на сервер'} onClose={onClose}>
      <div className="tabs" role="tablist" onKeyDown={tabListKeys}>
        <button role="tab" aria-selected={mode === 'create'} onClick={() => setMode('create')}>
          Создать
        </button>
        <button role="tab" aria-selected={mode === 'join'} onClick={() => setMode('join')}>
          По приглашению
        </button>
      </div>
      {mode === 'create' ? (
        <form onSubmit={create}>
          <Field
            id="guild-name"
            label="Название сервера"
            value={name}
            onValue={setName}
            maxLength={100}
            autoFocus
          />
          <FormError error={error} />
          <DialogActions onCancel={onClose} busy={busy}>
            Создать
          </DialogActions>
        </form>
      ) : (
        <form onSubmit={join}>
          <Field
            id="invite-code"
            label="Код или ссылка приглашения"
            value={code}
            onValue={setCode}
            autoFocus
          />
          <FormError error={error} />
          <DialogActions onCancel={onClose} busy={busy}>
            Вступить
          </DialogActions>
        </form>
      )}
    </Dialog>
  );
}

export function InviteDialog({ onClose }: { onClose: () => void }) {
  const { client } = useServices();
  const gid = useChat((s) => s.selectedGuildId);
  const name = useChat((s) => (s.selectedGuildId ? s.guilds[s.selectedGuildId]?.name : ''));
  const owner = useChat(
    (s) => !!s.me && !!s.selectedGuildId && s.guilds[s.selectedGuildId]?.owner_id === s.me,
  );
  const [code, setCode] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!gid) return;
    let live = true;
    client.api.post<Record<string, unknown>>(`/api/v1/guilds/${encodeURIComponent(gid)}/invites`, {}).then(
      (r) => {
        const c =
          r &&
          (typeof r.code === 'string'
            ? r.code
            : typeof (r.invite as Record<string, unknown>)?.code === 'string'
              ? ((r.invite as Record<string, unknown>).code as string)
              : null);
        if (!live) return;
        if (c && /^[A-Za-z0-9]{4,16}$/.test(c)) setCode(c);
        else setError('Сервер вернул неполный ответ');
      },
      (err: unknown) => live && setError(apiErrorText(err)),
    );
    return () => {
      live = false;
    };
  }, [client, gid]);
  const link = code ? `corvintide://invite/${code}` : '';
  return (
    <Dialog title={`Пригласить на «${name ?? ''}»`} onClose={onClose}>
      {code ? (
        <>
          <p className="hint">Отправьте другу код или ссылку:</p>
          <div className="code" data-testid="invite-code">
            {code}
          </div>
          <p className="hint">{link}</p>
        </>
      ) : (
        !error && <p className="hint">Создаём приглашение…</p>
      )}
      <FormError error={error} />
      {owner && gid && <GuestAccessSwitch guildId={gid} />}
      <footer>
        {code && (
          <button
            className="btn secondary"
            onClick={() => {
              void navigator.clipboard?.writeText(code).then(
                () => setCopied(true),
                () => undefined,
              );
            }}
          >
            {copied ? 'Скопировано' : 'Копировать'}
          </button>
        )}
        <button className="btn" onClick={onClose} autoFocus>
          Готово
        </button>
      </footer>
    </Dialog>
  );
}

export function FolderDialog({ onClose }: { onClose: () => void }) {
  const { settings } = useServices();
  const gid = useChat((s) => s.selectedGuildId);
  const folders = useSettings((s) => s.guildFolders);
  const current = folders.find((f) => gid && f.guildIds.includes(gid));
  const [target, setTarget] = useState(current?.id ?? '');
  const [newName, setNewName] = useState('');
  function save(e: FormEvent) {
    e.preventDefault();
    if (!gid) return onClose();
    let list = folders.map((f) => ({ ...f, guildIds: f.guildIds.filter((x) => x !== gid) }));
    if (target === '__new') {
      const name = newName.trim() || 'Папка';
      list.push({ id: `f${Date.now().toString(36)}`, name, guildIds: [gid] });
    } else if (target)
      list = list.map((f) => (f.id === target ? { ...f, guildIds: [...f.guildIds, gid] } : f));
    settings.getState().update({ guildFolders: list.filter((f) => f.guildIds.length > 0) });
    onClose();
  }
  return (
    <Dialog title="Папка сервера" onClose={onClose}>
      <form onSubmit={save}>
        <div className="field">
          <label htmlFor="folder">Папка</label>
          <select id="folder" value={target} onChange={(e) => setTarget(e.target.value)} autoFocus>
            <option value="">Без папки</option>
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.name}
              </option>
            ))}
            <option value="__new">Новая папка…</option>
          </select>
        </div>
        {target === '__new' && (
          <Field
            id="folder-name"
            label="Название папки"
            value={newName}
            onValue={setNewName}
            maxLength={32}
          />
        )}
        <DialogActions onCancel={onClose}>Сохранить</DialogActions>
      </form>
    </Dialog>
  );
}
