// The permissions of one channel: private or not, and per role or member which rights are allowed,
// denied or left to the server's roles. What it offers follows the access snapshot while it is open.
import { useCallback, useEffect, useState } from 'react';
import { Dialog } from '../../ui/Dialog';
import { FormError } from '../../ui/forms';
import { useChat } from '../../ui/hooks';
import { useViewModel } from '../../ui/useViewModel';
import { P, PERMISSION_LABELS } from '../../perms/bits';
import {
  bitState,
  CHANNEL_BITS,
  ChannelPermissionsModel,
  mayEditChannelPermissions,
  type BitState,
  type EditorRow,
} from '../channelAccess';
import type { RoleInfo } from '../manageApi';
import { closeManage } from '../manageDialogs';
import { useManageApi } from './manageHooks';
import { useSnapshot } from './useAccess';

const STATES: ReadonlyArray<[BitState, string]> = [
  ['allow', 'Разрешить'],
  ['inherit', 'Как у ролей сервера'],
  ['deny', 'Запретить'],
];

export function ChannelPermissionsDialog({ guildId, channelId }: { guildId: string; channelId: string }) {
  const api = useManageApi();
  const snap = useSnapshot(guildId);
  const me = useChat((s) => s.me) ?? '';
  const owner = useChat((s) => s.guilds[guildId]?.owner_id ?? '');
  const channel = useChat((s) => s.guilds[guildId]?.channels.find((c) => c.id === channelId));
  const members = useChat((s) => s.members[guildId]);
  const may = mayEditChannelPermissions(snap, me, owner, channelId);
  const type = channel?.type === 'voice' ? 'voice' : 'text';
  const [state, model] = useViewModel(
    () => new ChannelPermissionsModel({ api, channel: { id: channelId, type }, me, snap }),
    [api, channelId, type, me],
  );
  useEffect(() => model.setSnapshot(snap), [model, snap]);
  useEffect(() => {
    if (!channel || !may) closeManage();
  }, [channel, may]);

  // Role names are not in the snapshot: the list is fetched again whenever the snapshot changes.
  const [roles, setRoles] = useState<RoleInfo[]>([]);
  useEffect(() => {
    let live = true;
    api.roles(guildId).then(
      (list) => live && setRoles(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api, guildId, snap]);
  const nameOf = useCallback(
    (kind: 'role' | 'member', id: string) => {
      if (kind === 'member') return members?.find((m) => m.user_id === id)?.display_name ?? id;
      const role = roles.find((r) => r.id === id);
      return role?.is_default ? '@everyone' : (role?.name ?? id);
    },
    [members, roles],
  );

  if (!channel) return null;
  const row = state.rows.find((r) => r.target === state.selected);
  return (
    <Dialog title="Права канала" onClose={closeManage} wide>
      <p className="hint" data-i18n-skip="">
        #{channel.name}
      </p>
      <label className="row">
        <input
          type="checkbox"
          checked={state.private}
          disabled={state.busy || !snap}
          onChange={(e) => void model.setPrivate(e.currentTarget.checked)}
        />
        Приватный канал
      </label>
      <p className="hint">Приватный канал видят только роли и участники, которым разрешён просмотр.</p>
      <div className="settings-body roles-editor">
        <div>
          <ul className="role-list" aria-label="Роли и участники">
            {state.rows.map((r) => (
              <li key={r.target}>
                <button
                  type="button"
                  className="role-item"
                  aria-current={r.target === state.selected}
                  onClick={() => model.select(r.target)}
                >
                  <span aria-hidden="true">{r.kind === 'role' ? '@' : '👤'}</span>
                  <span data-i18n-skip="">{nameOf(r.kind, r.target)}</span>
                  {r.dirty && <span aria-label="Не сохранено">•</span>}
                </button>
              </li>
            ))}
          </ul>
          <AddTarget
            label="Добавить роль"
            ids={state.addableRoles}
            name={(id) => nameOf('role', id)}
            disabled={state.busy}
            onAdd={(id) => void model.add('role', id)}
          />
          <AddTarget
            label="Добавить участника"
            ids={state.addableMembers}
            name={(id) => nameOf('member', id)}
            disabled={state.busy}
            onAdd={(id) => void model.add('member', id)}
          />
        </div>
        {row ? (
          <OverwriteEditor
            key={row.target}
            row={row}
            name={nameOf(row.kind, row.target)}
            bits={CHANNEL_BITS[type]}
            grantable={state.grantable}
            busy={state.busy}
            saved={state.saved}
            onBit={(bit, s) => model.setBit(row.target, bit, s)}
            onSave={() => void model.save(row.target)}
            onDiscard={() => model.discard(row.target)}
            onRemove={() => void model.remove(row.target)}
          />
        ) : (
          <p className="hint">Выберите роль или участника, чтобы изменить их права в этом канале.</p>
        )}
      </div>
      <FormError error={state.error} />
      <footer>
        <button type="button" className="btn secondary" onClick={closeManage}>
          Закрыть
        </button>
      </footer>
    </Dialog>
  );
}

function AddTarget(props: {
  label: string;
  ids: string[];
  name: (id: string) => string;
  disabled: boolean;
  onAdd: (id: string) => void;
}) {
  if (!props.ids.length) return null;
  return (
    <label className="field">
      <span>{props.label}</span>
      <select
        aria-label={props.label}
        value=""
        disabled={props.disabled}
        onChange={(e) => e.currentTarget.value && props.onAdd(e.currentTarget.value)}
      >
        <option value="">—</option>
        {props.ids.map((id) => (
          <option key={id} value={id} data-i18n-skip="">
            {props.name(id)}
          </option>
        ))}
      </select>
    </label>
  );
}

function OverwriteEditor(props: {
  row: EditorRow;
  name: string;
  bits: readonly (keyof typeof P)[];
  grantable: number;
  busy: boolean;
  saved: boolean;
  onBit: (bit: number, state: BitState) => void;
  onSave: () => void;
  onDiscard: () => void;
  onRemove: () => void;
}) {
  const { row } = props;
  const off = !row.editable || props.busy;
  return (
    <form
      aria-label={`Права: ${props.name}`}
      onSubmit={(e) => {
        e.preventDefault();
        props.onSave();
      }}
    >
      {!row.editable && (
        <p className="hint">Эту роль или этого участника может настроить только тот, кто выше.</p>
      )}
      <table className="perm-table">
        <thead>
          <tr>
            <td />
            {STATES.map(([s, label]) => (
              <th key={s} id={`perm-col-${s}`} scope="col">
                {label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {props.bits.map((k) => {
            const bit = P[k];
            const current = bitState(row, bit);
            // Nobody allows or denies a right they do not hold themselves.
            const locked = off || (props.grantable & bit) === 0;
            return (
              <tr key={k} data-permission={k}>
                <th scope="row" id={`perm-row-${k}`}>
                  {PERMISSION_LABELS[k]}
                </th>
                {STATES.map(([s]) => (
                  <td key={s} className={`perm-choice ${s}`}>
                    <input
                      type="radio"
                      name={`perm-${row.target}-${k}`}
                      value={s}
                      aria-labelledby={`perm-row-${k} perm-col-${s}`}
                      checked={current === s}
                      disabled={locked}
                      onChange={() => props.onBit(bit, s)}
                    />
                  </td>
                ))}
              </tr>
            );
          })}
        </tbody>
      </table>
      {props.saved && !row.dirty && (
        <p role="status" className="hint">
          Сохранено
        </p>
      )}
      <footer>
        <button type="button" className="btn danger" disabled={off} onClick={props.onRemove}>
          Убрать
        </button>
        <button
          type="button"
          className="btn secondary"
          disabled={off || !row.dirty}
          onClick={props.onDiscard}
        >
          Отменить изменения
        </button>
        <button type="submit" className="btn" disabled={off || !row.dirty}>
          Сохранить
        </button>
      </footer>
    </form>
  );
}
