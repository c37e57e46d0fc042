// The server settings dialog: overview, roles, members, bans and invites. Sections appear only for
// users whose access snapshot allows them, and vanish when a permission is taken away.
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { apiErrorText } from '../../api/errors';
import { P, PERMISSION_LABELS } from '../../perms/bits';
import { canActOn, isTimedOut, memberOf } from '../../perms/snapshot';
import { Dialog } from '../../ui/Dialog';
import { Field, FormError, SubmitButton } from '../../ui/forms';
import { useChat, useServices } from '../../ui/hooks';
import { tabListKeys } from '../../ui/keys';
import {
  BAN_REASON_MAX,
  checkIconData,
  checkIconFile,
  checkInvite,
  checkName,
  colourText,
  DESCRIPTION_MAX,
  grantable,
  INVITE_EXPIRY,
  INVITE_USES,
  mayEditRole,
  parseColour,
  roleDrop,
  rolesTopDown,
  type Capabilities,
} from '../manage';
import type { BanInfo, InviteInfo, RoleInfo } from '../manageApi';
import type { SettingsTab } from '../manageDialogs';
import { ban, kick, timeOut, TIMEOUT_CHOICES, TIMEOUT_TEXT } from '../memberActions';
import { useManageApi, useRequest } from './manageHooks';
import { useCapabilities, useSnapshot, useSnapshotAt } from './useAccess';

const TAB_TEXT: Record<SettingsTab, string> = {
  overview: 'Обзор',
  roles: 'Роли',
  members: 'Участники',
  bans: 'Баны',
  invites: 'Приглашения',
};

export function visibleTabs(c: Capabilities): SettingsTab[] {
  const out: SettingsTab[] = [];
  if (c.manageGuild) out.push('overview');
  if (c.manageRoles) out.push('roles');
  if (c.manageRoles || c.moderate || c.kick || c.ban) out.push('members');
  if (c.ban) out.push('bans');
  if (c.listInvites) out.push('invites');
  return out;
}

export function ServerSettingsDialog(props: {
  guildId: string;
  initialTab?: SettingsTab;
  onClose: () => void;
}) {
  const caps = useCapabilities(props.guildId);
  const name = useChat((s) => s.guilds[props.guildId]?.name ?? '');
  const tabs = visibleTabs(caps);
  const [tab, setTab] = useState<SettingsTab | undefined>(props.initialTab);
  const current = tab && tabs.includes(tab) ? tab : tabs[0];
  const { onClose } = props;
  useEffect(() => {
    if (!current) onClose();
  }, [current, onClose]);
  if (!current) return null;
  return (
    <Dialog title={`Настройки сервера «${name}»`} onClose={onClose} wide>
      <div className="tabs" role="tablist" onKeyDown={tabListKeys}>
        {tabs.map((t) => (
          <button key={t} role="tab" aria-selected={t === current} onClick={() => setTab(t)}>
            {TAB_TEXT[t]}
          </button>
        ))}
      </div>
      <div className="settings-body" role="tabpanel" aria-label={TAB_TEXT[current]}>
        {current === 'overview' && <Overview guildId={props.guildId} />}
        {current === 'roles' && <Roles guildId={props.guildId} />}
        {current === 'members' && <Members guildId={props.guildId} caps={caps} />}
        {current === 'bans' && <Bans guildId={props.guildId} />}
        {current === 'invites' && <Invites guildId={props.guildId} />}
      </div>
      <footer>
        <button type="button" className="btn" onClick={onClose}>
          Готово
        </button>
      </footer>
    </Dialog>
  );
}

/** Scales a picked picture down to a 128-pixel icon, so it stays small enough to keep inline. */
async function iconFromFile(file: File): Promise<string> {
  const bitmap = await createImageBitmap(file);
  const side = 128;
  const canvas = document.createElement('canvas');
  canvas.width = side;
  canvas.height = side;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('canvas');
  const scale = Math.max(side / bitmap.width, side / bitmap.height);
  const w = bitmap.width * scale;
  const h = bitmap.height * scale;
  g.drawImage(bitmap, (side - w) / 2, (side - h) / 2, w, h);
  bitmap.close();
  return canvas.toDataURL('image/png');
}

function Overview({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const { chat } = useServices();
  const guild = useChat((s) => s.guilds[guildId]);
  const [name, setName] = useState(guild?.name ?? '');
  const [description, setDescription] = useState(guild?.description ?? '');
  const [icon, setIcon] = useState<string>(guild?.icon_url ?? '');
  const [saved, setSaved] = useState(false);
  const req = useRequest();
  async function pickIcon(file: File | undefined) {
    if (!file) return;
    const bad = checkIconFile(file.type, file.size);
    if (bad) return req.setError(bad);
    try {
      const data = await iconFromFile(file);
      const wrong = checkIconData(data);
      if (wrong) return req.setError(wrong);
      setIcon(data);
      req.setError(null);
    } catch {
      req.setError('Не удалось прочитать картинку');
    }
  }
  async function save(e: FormEvent) {
    e.preventDefault();
    setSaved(false);
    const n = checkName(name, 'Введите название сервера');
    if (!n.ok) return req.setError(n.error);
    const patch = { name: n.value, description: description.trim(), icon_url: icon };
    if (await req.run(() => api.patchGuild(guildId, patch))) {
      chat.getState().patchGuild(guildId, { ...patch, icon_url: icon || null });
      setSaved(true);
    }
  }
  return (
    <form onSubmit={save} data-testid="server-overview">
      <Field
        id="server-name"
        label="Название сервера"
        value={name}
        onValue={setName}
        maxLength={100}
        autoFocus
      />
      <div className="field">
        <label htmlFor="server-description">Описание</label>
        <textarea
          id="server-description"
          value={description}
          maxLength={DESCRIPTION_MAX}
          rows={3}
          onChange={(e) => setDescription(e.currentTarget.value)}
        />
      </div>
      <div className="field">
        <label htmlFor="server-icon">Значок сервера</label>
        <div className="row">
          {icon && <img src={icon} alt="" width={48} height={48} className="server-icon-preview" />}
          <input
            id="server-icon"
            type="file"
            accept="image/png,image/jpeg,image/webp,image/gif"
            onChange={(e) => void pickIcon(e.currentTarget.files?.[0])}
          />
          {icon && (
            <button type="button" className="btn small secondary" onClick={() => setIcon('')}>
              Убрать значок
            </button>
          )}
        </div>
      </div>
      <FormError error={req.error} />
      {saved && <p role="status">Сохранено</p>}
      <SubmitButton busy={req.busy}>Сохранить</SubmitButton>
    </form>
  );
}

/** Loads a list for a section and reloads it on demand and whenever the snapshot changes. */
function useList<T>(load: () => Promise<T[]>, key: unknown) {
  const [items, setItems] = useState<T[]>([]);
  const [error, setError] = useState<string | null>(null);
  const reload = useCallback(() => {
    load().then(
      (l) => {
        setItems(l);
        setError(null);
      },
      (e: unknown) => setError(apiErrorText(e)),
    );
  }, [load]);
  useEffect(() => reload(), [reload, key]);
  return { items, error, reload };
}

const PERMISSION_BITS = (Object.keys(PERMISSION_LABELS) as Array<keyof typeof P>).concat([
  'KICK_MEMBERS',
  'BAN_MEMBERS',
  'MODERATE_MEMBERS',
  'MANAGE_AUTOMOD',
  'ADMINISTRATOR',
]);
const EXTRA_LABELS: Partial<Record<keyof typeof P, string>> = {
  KICK_MEMBERS: 'Выгонять участников',
  BAN_MEMBERS: 'Банить участников',
  MODERATE_MEMBERS: 'Тайм-аут участников',
  MANAGE_AUTOMOD: 'Управление автомодерацией',
  ADMINISTRATOR: 'Администратор',
};

function Roles({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const snap = useSnapshot(guildId);
  const me = useChat((s) => s.me) ?? '';
  const load = useCallback(() => api.roles(guildId), [api, guildId]);
  const { items, error, reload } = useList(load, snap);
  const [selected, setSelected] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const [newName, setNewName] = useState('');
  const req = useRequest();
  const roles = rolesTopDown(items);
  const role = roles.find((r) => r.id === selected);
  async function create(e: FormEvent) {
    e.preventDefault();
    const n = checkName(newName, 'Введите название роли');
    if (!n.ok) return req.setError(n.error);
    let made: RoleInfo | null = null;
    if (
      await req.run(
        async () => (made = await api.createRole(guildId, { name: n.value, permissions: 0, color: 0 })),
      )
    ) {
      setNewName('');
      reload();
      if (made) setSelected((made as RoleInfo).id);
    }
  }
  function drop(ontoId: string, id = dragged) {
    setDragged(null);
    if (!id || !snap) return;
    const order = roleDrop(items, id, ontoId, snap, me);
    if (!order.ok) return req.setError(order.error);
    void req.run(() => api.moveRoles(guildId, order.patches)).then(reload);
  }
  return (
    <div className="roles-editor">
      <div>
        <form onSubmit={create} className="row">
          <Field
            id="new-role"
            label="Новая роль"
            value={newName}
            onValue={setNewName}
            maxLength={100}
            autoFocus
          />
          <SubmitButton busy={req.busy} className="btn small">
            Создать роль
          </SubmitButton>
        </form>
        <ul className="role-list" aria-label="Роли">
          {roles.map((r, i) => {
            const editable = !!snap && mayEditRole(r, snap, me);
            return (
              <li
                key={r.id}
                draggable={editable && !r.is_default}
                onDragStart={() => setDragged(r.id)}
                onDragOver={(e) => !r.is_default && e.preventDefault()}
                onDrop={() => drop(r.id)}
                data-testid="role-row"
              >
                <button
                  type="button"
                  className="role-item"
                  aria-current={r.id === selected}
                  onClick={() => setSelected(r.id)}
                >
                  <span className="role-dot" style={{ background: colourText(r.color) }} aria-hidden="true" />
                  <span data-i18n-skip="">{r.is_default ? '@everyone' : r.name}</span>
                </button>
                {/* The keyboard's way to reorder, beside dragging. */}
                {editable && !r.is_default && (
                  <>
                    {[[-1, '↑', 'Переместить выше'] as const, [1, '↓', 'Переместить ниже'] as const].map(
                      ([dir, arrow, label]) => {
                        const onto = roles[i + dir];
                        if (!onto || onto.is_default) return null;
                        return (
                          <button
                            key={dir}
                            type="button"
                            className="link"
                            aria-label={`${label}: ${r.name}`}
                            title={label}
                            disabled={req.busy}
                            onClick={() => drop(onto.id, r.id)}
                          >
                            {arrow}
                          </button>
                        );
                      },
                    )}
                  </>
                )}
              </li>
            );
          })}
        </ul>
        <FormError error={req.error ?? error} />
      </div>
      {role && snap && (
        <RoleEditor
          key={role.id}
          guildId={guildId}
          role={role}
          editable={mayEditRole(role, snap, me)}
          grant={grantable(snap, me)}
          onSaved={reload}
          onDeleted={() => {
            setSelected(null);
            reload();
          }}
        />
      )}
    </div>
  );
}

function RoleEditor(props: {
  guildId: string;
  role: RoleInfo;
  editable: boolean;
  grant: number;
  onSaved: () => void;
  onDeleted: () => void;
}) {
  const api = useManageApi();
  const { role } = props;
  const [name, setName] = useState(role.name);
  const [bits, setBits] = useState(role.permissions);
  const [colour, setColour] = useState(colourText(role.color));
  const [saved, setSaved] = useState(false);
  const req = useRequest();
  async function save(e: FormEvent) {
    e.preventDefault();
    setSaved(false);
    const c = parseColour(colour);
    if (!c.ok) return req.setError(c.error);
    const n = role.is_default
      ? { ok: true as const, value: role.name }
      : checkName(name, 'Введите название роли');
    if (!n.ok) return req.setError(n.error);
    if (
      await req.run(() =>
        api.patchRole(props.guildId, role.id, { name: n.value, permissions: bits, color: c.value }),
      )
    ) {
      setSaved(true);
      props.onSaved();
    }
  }
  const off = !props.editable;
  return (
    <form onSubmit={save} className="role-editor" aria-label={`Роль ${role.name}`}>
      {!role.is_default && (
        <Field
          id="role-name"
          label="Название роли"
          value={name}
          onValue={setName}
          maxLength={100}
          disabled={off}
        />
      )}
      <div className="field">
        <label htmlFor="role-colour">Цвет</label>
        <input
          id="role-colour"
          type="color"
          value={colour}
          disabled={off}
          onChange={(e) => setColour(e.currentTarget.value)}
        />
      </div>
      <fieldset className="field perm-list">
        <legend>Права</legend>
        {PERMISSION_BITS.map((k) => {
          const bit = P[k];
          return (
            <label key={k} className="row">
              <input
                type="checkbox"
                data-permission={k}
                checked={(bits & bit) !== 0}
                // Nobody hands out or takes away a right they do not hold themselves.
                disabled={off || (props.grant & bit) === 0}
                onChange={(e) => setBits(e.currentTarget.checked ? bits | bit : bits & ~bit)}
              />
              {PERMISSION_LABELS[k] ?? EXTRA_LABELS[k]}
            </label>
          );
        })}
      </fieldset>
      <FormError error={req.error} />
      {saved && <p role="status">Сохранено</p>}
      {props.editable && (
        <footer>
          {!role.is_default && (
            <button
              type="button"
              className="btn danger"
              disabled={req.busy}
              onClick={() =>
                void req
                  .run(() => api.deleteRole(props.guildId, role.id))
                  .then((ok) => ok && props.onDeleted())
              }
            >
              Удалить роль
            </button>
          )}
          <SubmitButton busy={req.busy}>Сохранить роль</SubmitButton>
        </footer>
      )}
    </form>
  );
}

function Members({ guildId, caps }: { guildId: string; caps: Capabilities }) {
  const api = useManageApi();
  const { client } = useServices();
  const { snap, at: now } = useSnapshotAt(guildId);
  const me = useChat((s) => s.me) ?? '';
  const members = useChat((s) => s.members[guildId] ?? []);
  const loadRoles = useCallback(() => api.roles(guildId), [api, guildId]);
  const { items: roles } = useList(loadRoles, snap);
  const [pending, setPending] = useState<{ user: string; what: 'timeout' | 'ban' } | null>(null);
  const [reason, setReason] = useState('');
  const [seconds, setSeconds] = useState<number>(TIMEOUT_CHOICES[1]);
  const req = useRequest();
  // Time-outs are judged as of the latest snapshot; a time-out or its end brings a new one.
  if (!snap) return <p className="hint">Загрузка…</p>;
  const assignable = rolesTopDown(roles).filter((r) => !r.is_default && mayEditRole(r, snap, me));
  return (
    <div>
      <FormError error={req.error} />
      <ul className="manage-members" aria-label="Участники">
        {members.map((m) => {
          const canAct = canActOn(snap, me, m.user_id);
          const held = memberOf(snap, m.user_id)?.role_ids ?? [];
          const timedOut = isTimedOut(memberOf(snap, m.user_id), now);
          return (
            <li key={m.user_id} data-testid={`manage-member-${m.username}`}>
              <span className="who" data-i18n-skip="">
                {m.display_name}
              </span>
              {timedOut && <span className="hint">В тайм-ауте</span>}
              {caps.manageRoles && (
                <span className="row">
                  {assignable.map((r) => (
                    <label key={r.id} className="row">
                      <input
                        type="checkbox"
                        aria-label={`Роль ${r.name}: ${m.display_name}`}
                        checked={held.includes(r.id)}
                        disabled={req.busy || (m.user_id === snap.owner_id && m.user_id !== me)}
                        onChange={(e) => {
                          const next = e.currentTarget.checked
                            ? [...held, r.id]
                            : held.filter((x) => x !== r.id);
                          void req.run(() => api.setMemberRoles(guildId, m.user_id, next));
                        }}
                      />
                      <span data-i18n-skip="">{r.name}</span>
                    </label>
                  ))}
                </span>
              )}
              {canAct && (
                <span className="row">
                  {caps.moderate &&
                    (timedOut ? (
                      <button
                        type="button"
                        className="btn small secondary"
                        onClick={() => void req.run(() => api.endTimeout(guildId, m.user_id))}
                      >
                        Снять тайм-аут
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="btn small secondary"
                        onClick={() => setPending({ user: m.user_id, what: 'timeout' })}
                      >
                        Тайм-аут
                      </button>
                    ))}
                  {caps.kick && (
                    <button
                      type="button"
                      className="btn small danger"
                      onClick={() => void req.run(() => kick(client, guildId, m.user_id))}
                    >
                      Выгнать
                    </button>
                  )}
                  {caps.ban && (
                    <button
                      type="button"
                      className="btn small danger"
                      onClick={() => setPending({ user: m.user_id, what: 'ban' })}
                    >
                      Забанить
                    </button>
                  )}
                </span>
              )}
              {pending?.user === m.user_id && pending.what === 'timeout' && caps.moderate && (
                <form
                  className="row"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void req
                      .run(() => timeOut(client, guildId, m.user_id, seconds))
                      .then((ok) => ok && setPending(null));
                  }}
                >
                  <label className="row">
                    <span>Длительность</span>
                    <select
                      value={seconds}
                      onChange={(e) => setSeconds(Number(e.currentTarget.value))}
                      autoFocus
                    >
                      {TIMEOUT_CHOICES.map((s) => (
                        <option key={s} value={s}>
                          {TIMEOUT_TEXT[s]}
                        </option>
                      ))}
                    </select>
                  </label>
                  <SubmitButton busy={req.busy} className="btn small">
                    Отправить в тайм-аут
                  </SubmitButton>
                </form>
              )}
              {pending?.user === m.user_id && pending.what === 'ban' && caps.ban && (
                <form
                  className="row"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void req
                      .run(() => ban(client, guildId, m.user_id, reason))
                      .then((ok) => {
                        if (!ok) return;
                        setPending(null);
                        setReason('');
                      });
                  }}
                >
                  <Field
                    id={`ban-reason-${m.user_id}`}
                    label="Причина (необязательно)"
                    value={reason}
                    onValue={setReason}
                    maxLength={BAN_REASON_MAX}
                    autoFocus
                  />
                  <SubmitButton busy={req.busy} className="btn small danger">
                    Забанить навсегда
                  </SubmitButton>
                </form>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function Bans({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const load = useCallback(() => api.bans(guildId), [api, guildId]);
  const { items, error, reload } = useList<BanInfo>(load, null);
  const members = useChat((s) => s.members[guildId]);
  const nameOf = (id: string) => members?.find((m) => m.user_id === id)?.display_name ?? id;
  const req = useRequest();
  return (
    <div>
      <FormError error={req.error ?? error} />
      {items.length === 0 && !error && <p className="hint">Никто не забанен</p>}
      <ul className="manage-members" aria-label="Баны">
        {items.map((b) => (
          <li key={b.user_id} data-testid="ban-row" data-user-id={b.user_id}>
            <span className="who" data-i18n-skip="">
              {nameOf(b.user_id)}
            </span>
            {b.reason && (
              <span className="hint" data-i18n-skip="">
                {b.reason}
              </span>
            )}
            <button
              type="button"
              className="btn small secondary"
              onClick={() => void req.run(() => api.unban(guildId, b.user_id)).then(reload)}
            >
              Разбанить
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

const EXPIRY_TEXT: Record<(typeof INVITE_EXPIRY)[number], string> = {
  1800: '30 минут',
  3600: '1 час',
  21600: '6 часов',
  43200: '12 часов',
  86400: '1 день',
  604800: '7 дней',
  0: 'Бессрочно',
};

function Invites({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const load = useCallback(() => api.invites(guildId), [api, guildId]);
  const { items, error, reload } = useList<InviteInfo>(load, null);
  const [expiry, setExpiry] = useState<number>(604800);
  const [uses, setUses] = useState<number>(0);
  const [copied, setCopied] = useState<string | null>(null);
  const req = useRequest();
  async function create(e: FormEvent) {
    e.preventDefault();
    const o = checkInvite(expiry, uses);
    if (!o.ok) return req.setError(o.error);
    if (await req.run(() => api.createInvite(guildId, o.value))) reload();
  }
  const copy = (code: string) =>
    void navigator.clipboard?.writeText(code).then(
      () => setCopied(code),
      () => req.setError('Не удалось скопировать: буфер обмена недоступен'),
    );
  return (
    <div>
      <form onSubmit={create} className="row">
        <label className="row">
          <span>Срок действия</span>
          <select value={expiry} onChange={(e) => setExpiry(Number(e.currentTarget.value))} autoFocus>
            {INVITE_EXPIRY.map((s) => (
              <option key={s} value={s}>
                {EXPIRY_TEXT[s]}
              </option>
            ))}
          </select>
        </label>
        <label className="row">
          <span>Число использований</span>
          <select value={uses} onChange={(e) => setUses(Number(e.currentTarget.value))}>
            {INVITE_USES.map((n) => (
              <option key={n} value={n}>
                {n === 0 ? 'Без ограничений' : String(n)}
              </option>
            ))}
          </select>
        </label>
        <SubmitButton busy={req.busy} className="btn small">
          Создать приглашение
        </SubmitButton>
      </form>
      <FormError error={req.error ?? error} />
      <ul className="manage-members" aria-label="Приглашения">
        {items.map((i) => (
          <li key={i.code} data-testid="invite-row">
            <code data-i18n-skip="">{i.code}</code>
            <span className="hint">
              {i.max_uses ? `Использовано ${i.uses} из ${i.max_uses}` : `Использовано ${i.uses}`}
            </span>
            <span className="hint">
              {i.expires_at ? `До ${new Date(i.expires_at).toLocaleString()}` : 'Бессрочно'}
            </span>
            <button type="button" className="btn small secondary" onClick={() => copy(i.code)}>
              {copied === i.code ? 'Скопировано' : 'Копировать'}
            </button>
            <button
              type="button"
              className="btn small danger"
              onClick={() => void req.run(() => api.revokeInvite(i.code)).then(reload)}
            >
              Отозвать
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
