// Channel menus and the small server management dialogs: create, rename and delete a channel,
// leave or delete the server. Each checks the access snapshot as it renders, so an action the user
// has just lost disappears while the dialog is open.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useStore } from 'zustand';
import { apiErrorText } from '../../api/errors';
import { Dialog } from '../../ui/Dialog';
import { DialogActions, Field, FormError } from '../../ui/forms';
import { useChat, useServices } from '../../ui/hooks';
import { mayEditChannelPermissions } from '../channelAccess';
import { channelMove, checkName, mayManageChannel } from '../manage';
import { ManageApi, type RoleInfo } from '../manageApi';
import { closeManage, manageDialogs, openManage, type ManageDialog } from '../manageDialogs';
import { placePopup } from '../memberPopup';
import { ChannelPermissionsDialog } from './ChannelPermissions';
import { useManageApi, useRequest } from './manageHooks';
import { ServerSettingsDialog } from './ServerSettings';
import { useCapabilities, useSnapshot } from './useAccess';

export function ManageDialogs() {
  const open = useStore(manageDialogs, (s) => s.open);
  const guild = useChat((s) => (open ? s.guilds[open.guildId] : undefined));
  // The server went away (deleted, left, removed): nothing of it stays open.
  useEffect(() => {
    if (open && !guild) closeManage();
  }, [open, guild]);
  if (!open || !guild) return null;
  switch (open.kind) {
    case 'settings':
      return <ServerSettingsDialog guildId={open.guildId} initialTab={open.tab} onClose={closeManage} />;
    case 'create-channel':
      return <CreateChannelDialog guildId={open.guildId} initialType={open.type} />;
    case 'rename-channel':
      return <RenameChannelDialog d={open} />;
    case 'delete-channel':
      return <DeleteChannelDialog d={open} />;
    case 'channel-permissions':
      return <ChannelPermissionsDialog guildId={open.guildId} channelId={open.channelId} />;
    case 'channel-menu':
      return <ChannelMenu d={open} />;
    case 'leave':
      return <LeaveDialog guildId={open.guildId} />;
    case 'delete-guild':
      return <DeleteGuildDialog guildId={open.guildId} />;
  }
}

function useChannel(guildId: string, channelId: string) {
  return useChat((s) => s.guilds[guildId]?.channels.find((c) => c.id === channelId));
}

function useMayManageChannel(guildId: string, channelId: string): boolean {
  return useChannelRights(guildId, channelId).manage;
}

/** Rename, reorder and delete (MANAGE_CHANNELS) and the permission editor (MANAGE_ROLES) of a channel. */
function useChannelRights(guildId: string, channelId: string) {
  const snap = useSnapshot(guildId);
  const me = useChat((s) => s.me);
  const owner = useChat((s) => s.guilds[guildId]?.owner_id ?? '');
  return {
    manage: mayManageChannel(snap, me, owner, channelId),
    permissions: mayEditChannelPermissions(snap, me, owner, channelId),
  };
}

function ChannelMenu({ d }: { d: Extract<ManageDialog, { kind: 'channel-menu' }> }) {
  const api = useManageApi();
  const { chat } = useServices();
  const channel = useChannel(d.guildId, d.channelId);
  const channels = useChat((s) => s.guilds[d.guildId]?.channels ?? []);
  const rights = useChannelRights(d.guildId, d.channelId);
  const may = rights.manage;
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const away = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeManage();
    };
    const esc = (e: KeyboardEvent) => e.key === 'Escape' && closeManage();
    document.addEventListener('mousedown', away);
    document.addEventListener('keydown', esc);
    return () => {
      document.removeEventListener('mousedown', away);
      document.removeEventListener('keydown', esc);
    };
  }, []);
  if (!channel || !(may || rights.permissions)) return null;
  const move = (dir: -1 | 1) => {
    closeManage();
    void api
      .moveChannels(channelMove(channels, channel.id, dir))
      .catch((e: unknown) => chat.getState().notify(apiErrorText(e), 'error'));
  };
  const pos = placePopup(d.x, d.y, { w: 220, h: 180 }, { w: window.innerWidth, h: window.innerHeight });
  const up = may && channelMove(channels, channel.id, -1).length > 0;
  const down = may && channelMove(channels, channel.id, 1).length > 0;
  return (
    <div
      ref={ref}
      className="member-popup menu"
      role="menu"
      aria-label={`Канал ${channel.name}`}
      data-testid="channel-menu"
      style={{ left: pos.left, top: pos.top }}
      onKeyDown={(e) => {
        if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
        e.preventDefault();
        const items = Array.from(ref.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
        const i = items.indexOf(document.activeElement as HTMLElement);
        items[(i + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length]?.focus();
      }}
    >
      <div className="popup-items">
        {may && (
          <button
            type="button"
            role="menuitem"
            className="popup-item"
            onClick={() => openManage({ kind: 'rename-channel', guildId: d.guildId, channelId: channel.id })}
          >
            Переименовать канал
          </button>
        )}
        {rights.permissions && (
          <button
            type="button"
            role="menuitem"
            className="popup-item"
            onClick={() =>
              openManage({ kind: 'channel-permissions', guildId: d.guildId, channelId: channel.id })
            }
          >
            Права канала
          </button>
        )}
        {up && (
          <button type="button" role="menuitem" className="popup-item" onClick={() => move(-1)}>
            Переместить выше
          </button>
        )}
        {down && (
          <button type="button" role="menuitem" className="popup-item" onClick={() => move(1)}>
            Переместить ниже
          </button>
        )}
        {may && (
          <button
            type="button"
            role="menuitem"
            className="popup-item danger"
            onClick={() => openManage({ kind: 'delete-channel', guildId: d.guildId, channelId: channel.id })}
          >
            Удалить канал
          </button>
        )}
      </div>
    </div>
  );
}

function CreateChannelDialog({ guildId, initialType }: { guildId: string; initialType: 'text' | 'voice' }) {
  const api = useManageApi();
  const { chat } = useServices();
  const caps = useCapabilities(guildId);
  const [name, setName] = useState('');
  const [type, setType] = useState(initialType);
  const [priv, setPriv] = useState(false);
  const [roles, setRoles] = useState<RoleInfo[]>([]);
  const [picked, setPicked] = useState<string[]>([]);
  const req = useRequest();
  useEffect(() => {
    if (!priv) return;
    let live = true;
    api.roles(guildId).then(
      (list) => live && setRoles(list.filter((r) => !r.is_default)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [api, guildId, priv]);
  useEffect(() => {
    if (!caps.manageChannels) closeManage();
  }, [caps.manageChannels]);
  async function submit(e: FormEvent) {
    e.preventDefault();
    const n = checkName(name, 'Введите название канала');
    if (!n.ok) return req.setError(n.error);
    let made: Awaited<ReturnType<ManageApi['createChannel']>> = null;
    const ok = await req.run(async () => {
      made = await api.createChannel(guildId, { name: n.value, type, private: priv, roleIds: picked });
    });
    if (!ok) return;
    if (made) {
      chat.getState().upsertChannel(made);
      chat.getState().selectChannel((made as { id: string }).id);
    }
    closeManage();
  }
  return (
    <Dialog title="Создать канал" onClose={closeManage}>
      <form onSubmit={submit} data-testid="create-channel">
        <fieldset className="field">
          <legend>Тип канала</legend>
          {(['text', 'voice'] as const).map((t) => (
            <label key={t} className="row">
              <input type="radio" name="channel-type" checked={type === t} onChange={() => setType(t)} />
              {t === 'text' ? 'Текстовый' : 'Голосовой'}
            </label>
          ))}
        </fieldset>
        <Field
          id="channel-name"
          label="Название канала"
          value={name}
          onValue={setName}
          maxLength={100}
          autoFocus
        />
        <label className="row">
          <input type="checkbox" checked={priv} onChange={(e) => setPriv(e.currentTarget.checked)} />
          Приватный канал
        </label>
        {priv && (
          <fieldset className="field">
            <legend>Кто видит канал</legend>
            {roles.length === 0 && <p className="hint">Только вы и те, кто управляет сервером</p>}
            {roles.map((r) => (
              <label key={r.id} className="row">
                <input
                  type="checkbox"
                  checked={picked.includes(r.id)}
                  onChange={(e) =>
                    setPicked(e.currentTarget.checked ? [...picked, r.id] : picked.filter((x) => x !== r.id))
                  }
                />
                <span data-i18n-skip="">{r.name}</span>
              </label>
            ))}
          </fieldset>
        )}
        <FormError error={req.error} />
        <DialogActions onCancel={closeManage} busy={req.busy}>
          Создать канал
        </DialogActions>
      </form>
    </Dialog>
  );
}

function RenameChannelDialog({ d }: { d: Extract<ManageDialog, { kind: 'rename-channel' }> }) {
  const api = useManageApi();
  const channel = useChannel(d.guildId, d.channelId);
  const may = useMayManageChannel(d.guildId, d.channelId);
  const [name, setName] = useState(channel?.name ?? '');
  const req = useRequest();
  useEffect(() => {
    if (!channel || !may) closeManage();
  }, [channel, may]);
  async function submit(e: FormEvent) {
    e.preventDefault();
    const n = checkName(name, 'Введите название канала');
    if (!n.ok) return req.setError(n.error);
    if (await req.run(() => api.renameChannel(d.channelId, n.value))) closeManage();
  }
  return (
    <Dialog title="Переименовать канал" onClose={closeManage}>
      <form onSubmit={submit}>
        <Field
          id="rename-channel"
          label="Название канала"
          value={name}
          onValue={setName}
          maxLength={100}
          autoFocus
        />
        <FormError error={req.error} />
        <DialogActions onCancel={closeManage} busy={req.busy}>
          Сохранить
        </DialogActions>
      </form>
    </Dialog>
  );
}

function Confirm(props: {
  title: string;
  text: string;
  action: string;
  /** A word to type before the action is allowed (the server's name when deleting it). */
  word?: string;
  onConfirm: () => Promise<unknown>;
}) {
  const req = useRequest();
  const [typed, setTyped] = useState('');
  const ready = props.word === undefined || typed.trim() === props.word;
  return (
    <Dialog title={props.title} onClose={closeManage}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (ready) void req.run(props.onConfirm).then((ok) => ok && closeManage());
        }}
      >
        <p>{props.text}</p>
        {props.word !== undefined && (
          <Field
            id="confirm-word"
            label="Введите название сервера, чтобы подтвердить"
            value={typed}
            onValue={setTyped}
            autoFocus
          />
        )}
        <FormError error={req.error} />
        <footer>
          <button
            type="button"
            className="btn secondary"
            onClick={closeManage}
            autoFocus={props.word === undefined}
          >
            Отмена
          </button>
          <button type="submit" className="btn danger" disabled={!ready || req.busy}>
            {props.action}
          </button>
        </footer>
      </form>
    </Dialog>
  );
}

function DeleteChannelDialog({ d }: { d: Extract<ManageDialog, { kind: 'delete-channel' }> }) {
  const api = useManageApi();
  const { chat } = useServices();
  const channel = useChannel(d.guildId, d.channelId);
  const may = useMayManageChannel(d.guildId, d.channelId);
  useEffect(() => {
    if (!channel || !may) closeManage();
  }, [channel, may]);
  if (!channel) return null;
  return (
    <Confirm
      title="Удалить канал"
      text={`Канал «${channel.name}» будет удалён для всех участников.`}
      action="Удалить канал"
      onConfirm={async () => {
        await api.deleteChannel(channel.id);
        chat.getState().removeChannel(d.guildId, channel.id);
      }}
    />
  );
}

function LeaveDialog({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const { chat } = useServices();
  const name = useChat((s) => s.guilds[guildId]?.name ?? '');
  return (
    <Confirm
      title="Покинуть сервер"
      text={`Вы покинете «${name}». Вернуться можно только по приглашению.`}
      action="Покинуть сервер"
      onConfirm={async () => {
        await api.leave(guildId);
        chat.getState().removeGuild(guildId);
      }}
    />
  );
}

function DeleteGuildDialog({ guildId }: { guildId: string }) {
  const api = useManageApi();
  const { chat } = useServices();
  const name = useChat((s) => s.guilds[guildId]?.name ?? '');
  const caps = useCapabilities(guildId);
  if (!caps.deleteGuild) return null;
  return (
    <Confirm
      title="Удалить сервер"
      text={`Сервер «${name}» со всеми каналами и ролями будет удалён навсегда.`}
      action="Удалить сервер"
      word={name}
      onConfirm={async () => {
        await api.deleteGuild(guildId);
        chat.getState().removeGuild(guildId);
      }}
    />
  );
}
