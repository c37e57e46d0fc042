// The profile card (click on a member or an author) and the member menu (right click): who the user
// is, and what the signed-in user may do with them.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { apiErrorText } from '../../api/errors';
import { openDirect } from '../../chat/ui/directs';
import { activityLine } from '../../native/games/gameDetection';
import { useChat, useServices, useSettings } from '../../ui/hooks';
import { changeRelation, requestFriend, type RelationAction } from '../friends';
import {
  ban,
  COMPOSE_INSERT_EVENT,
  kick,
  memberActions,
  mentionText,
  timeOut,
  TIMEOUT_CHOICES,
  type MemberAction,
} from '../memberActions';
import { closeMemberPopup, memberPopup, placePopup, type MemberPopup } from '../memberPopup';
import type { Presence } from '../store';

const PRESENCE_TEXT: Record<Presence, string> = {
  online: 'В сети',
  idle: 'Не активен',
  dnd: 'Не беспокоить',
  offline: 'Не в сети',
};

const ACTION_TEXT: Record<MemberAction, string> = {
  message: 'Написать сообщение',
  call: 'Позвонить',
  mention: 'Упомянуть',
  volume: 'Громкость',
  addFriend: 'Добавить в друзья',
  acceptFriend: 'Принять заявку',
  removeFriend: 'Удалить из друзей',
  block: 'Заблокировать',
  unblock: 'Разблокировать',
  timeout: 'Тайм-аут',
  kick: 'Выгнать с сервера',
  ban: 'Забанить',
};

const TIMEOUT_TEXT: Record<(typeof TIMEOUT_CHOICES)[number], string> = {
  60: '1 минута',
  600: '10 минут',
  3600: '1 час',
  86400: '1 день',
  604800: '1 неделя',
};

interface Profile {
  username: string;
  display_name: string;
}

/** What is known of a user without asking the service: server members, friends, conversations. */
function useKnownProfile(userId: string, fallback?: string): Profile {
  const member = useChat((s) => {
    for (const list of Object.values(s.members)) {
      const m = list.find((x) => x.user_id === userId);
      if (m) return m;
    }
    return undefined;
  });
  const relation = useChat((s) => s.relations[userId]);
  const dmName = useChat((s) => s.dms.find((d) => d.names?.[userId])?.names?.[userId]);
  const [fetched, setFetched] = useState<Profile | null>(null);
  const { client } = useServices();
  const known = member ?? relation;
  useEffect(() => {
    if (known) return;
    let live = true;
    client.api
      .get<Record<string, unknown>>(`/api/v1/users/${encodeURIComponent(userId)}`)
      .then((u) => {
        if (!live || !u || typeof u.username !== 'string') return;
        const display = typeof u.display_name === 'string' && u.display_name ? u.display_name : u.username;
        setFetched({ username: u.username, display_name: display });
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [client, userId, known]);
  if (known) return { username: known.username, display_name: known.display_name };
  if (fetched) return fetched;
  const name = dmName ?? fallback ?? userId;
  return { username: name, display_name: name };
}

export function MemberPopupView({ onCall }: { onCall?: (userId: string) => void }) {
  const open = useStore(memberPopup, (s) => s.open);
  if (!open) return null;
  return <PopupBody key={`${open.userId}:${open.kind}:${open.x}:${open.y}`} p={open} onCall={onCall} />;
}

function PopupBody({ p, onCall }: { p: MemberPopup; onCall?: (userId: string) => void }) {
  const { client, chat, snapshots, main, settings } = useServices();
  const me = useChat((s) => s.me) ?? '';
  const relation = useChat((s) => s.relations[p.userId]?.type);
  const presence = useChat((s) => s.presence[p.userId] ?? 'offline');
  const playing = useChat((s) => s.activities[p.userId]?.game);
  const volume = useSettings((s) => s.userVolumes[p.userId] ?? 1);
  const profile = useKnownProfile(p.userId, p.name);
  const [pending, setPending] = useState<'timeout' | 'ban' | 'kick' | null>(null);
  const [reason, setReason] = useState('');
  const [error, setError] = useState<string | null>(null);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: p.x, top: p.y });

  const channelGuild = useChat((s) =>
    p.channelId
      ? Object.values(s.guilds).find((g) => g.channels.some((c) => c.id === p.channelId))?.id
      : undefined,
  );
  const gid = p.guildId ?? channelGuild ?? null;
  const snapshot = gid ? snapshots.get(gid) : undefined;
  const canMention = typeof document !== 'undefined' && !!document.querySelector('[data-testid="composer"]');
  const actions = useMemo(
    () => memberActions({ me, target: p.userId, relation, snapshot, canMention, canCall: !!onCall }),
    [me, p.userId, relation, snapshot, canMention, onCall],
  );

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(
      placePopup(p.x, p.y, { w: r.width, h: r.height }, { w: window.innerWidth, h: window.innerHeight }),
    );
    el.querySelector<HTMLElement>('button, input, [role="menuitem"]')?.focus();
  }, [p.x, p.y]);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeMemberPopup();
    };
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) closeMemberPopup();
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('mousedown', onDown);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('mousedown', onDown);
      before?.focus?.();
    };
  }, []);

  // Runs a call; a refusal stays on the card with the card open.
  const run = (work: () => Promise<unknown>, close = true) => {
    setError(null);
    work().then(
      () => close && closeMemberPopup(),
      (e: unknown) => setError(apiErrorText(e)),
    );
  };
  const relationAction = (a: RelationAction) => run(() => changeRelation(client, chat, p.userId, a), false);

  const act = (a: MemberAction) => {
    switch (a) {
      case 'message':
        return run(() => openDirect(client, chat, p.userId));
      case 'call':
        onCall?.(p.userId);
        return closeMemberPopup();
      case 'mention':
        window.dispatchEvent(
          new CustomEvent(COMPOSE_INSERT_EVENT, { detail: mentionText(profile.username) }),
        );
        return closeMemberPopup();
      case 'addFriend':
        return run(() => requestFriend(client, chat, p.userId), false);
      case 'acceptFriend':
        return relationAction('accept');
      case 'removeFriend':
        return relationAction('remove');
      case 'block':
        return relationAction('block');
      case 'unblock':
        return relationAction('unblock');
      case 'timeout':
      case 'kick':
      case 'ban':
        return setPending(pending === a ? null : a);
      case 'volume':
        return undefined;
    }
  };

  const setVolume = (v: number) => {
    const clamped = Math.min(2, Math.max(0, v));
    settings.getState().update({ userVolumes: { ...settings.getState().userVolumes, [p.userId]: clamped } });
    main?.voice.system.mesh.reapplyPlayback();
  };

  const isMenu = p.kind === 'menu';
  const item = (a: MemberAction): ReactNode => {
    if (a === 'volume')
      return (
        <label key={a} className="popup-volume">
          <span>{`Громкость: ${Math.round(volume * 100)}%`}</span>
          <input
            type="range"
            min={0}
            max={2}
            step={0.05}
            value={volume}
            aria-label={`Громкость ${profile.display_name}`}
            onChange={(e) => setVolume(Number(e.currentTarget.value))}
          />
        </label>
      );
    const danger = a === 'block' || a === 'kick' || a === 'ban' || a === 'removeFriend';
    return (
      <button
        key={a}
        type="button"
        role={isMenu ? 'menuitem' : undefined}
        className={`popup-item${danger ? ' danger' : ''}`}
        data-action={a}
        aria-expanded={a === 'timeout' || a === 'kick' || a === 'ban' ? pending === a : undefined}
        onClick={() => act(a)}
      >
        {ACTION_TEXT[a]}
      </button>
    );
  };
  return (
    <div
      ref={ref}
      className={`member-popup ${p.kind}`}
      role={isMenu ? 'menu' : 'dialog'}
      aria-label={isMenu ? `Действия: ${profile.display_name}` : `Профиль: ${profile.display_name}`}
      data-testid={isMenu ? 'member-menu' : 'profile-card'}
      data-user-id={p.userId}
      style={{ left: pos.left, top: pos.top }}
    >
      {!isMenu && (
        <header className="profile-head">
          <div className="avatar big" aria-hidden="true">
            {(profile.display_name[0] ?? '?').toUpperCase()}
            <span className={`dot ${presence}`} />
          </div>
          <div>
            <div className="profile-name" data-testid="profile-name" data-i18n-skip="">
              {profile.display_name}
            </div>
            <div className="profile-username" data-i18n-skip="">{`@${profile.username}`}</div>
            <div className="profile-presence">{PRESENCE_TEXT[presence]}</div>
            {playing && <div className="activity">{activityLine(playing)}</div>}
            {relation === 'friend' && <div className="profile-friend">Ваш друг</div>}
            {relation === 'outgoing' && <div className="profile-friend">Заявка отправлена</div>}
          </div>
        </header>
      )}
      <div className="popup-items">{actions.map(item)}</div>
      {pending === 'timeout' && gid && (
        <div className="popup-confirm" role="group" aria-label="Длительность тайм-аута">
          {TIMEOUT_CHOICES.map((sec) => (
            <button
              key={sec}
              type="button"
              className="btn small secondary"
              onClick={() => run(() => timeOut(client, gid, p.userId, sec))}
            >
              {TIMEOUT_TEXT[sec]}
            </button>
          ))}
        </div>
      )}
      {pending === 'kick' && gid && (
        <div className="popup-confirm">
          <span>{`Выгнать ${profile.display_name} с сервера?`}</span>
          <button
            type="button"
            className="btn small danger"
            onClick={() => run(() => kick(client, gid, p.userId))}
          >
            Выгнать
          </button>
        </div>
      )}
      {pending === 'ban' && gid && (
        <form
          className="popup-confirm"
          onSubmit={(e) => {
            e.preventDefault();
            run(() => ban(client, gid, p.userId, reason));
          }}
        >
          <label>
            <span>Причина (необязательно)</span>
            <input value={reason} maxLength={512} onChange={(e) => setReason(e.currentTarget.value)} />
          </label>
          <button type="submit" className="btn small danger">
            Забанить навсегда
          </button>
        </form>
      )}
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
