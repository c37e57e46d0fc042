// The home view: the friends entry above the direct conversations, and the friends page with its
// tabs (all, online, pending, blocked) and the request by name.
import { useMemo, useState } from 'react';
import { apiErrorText } from '../../api/errors';
import { DirectList } from '../../chat/ui/DirectList';
import { openDirect } from '../../chat/ui/directs';
import { useChat, useServices } from '../../ui/hooks';
import { useViewModel } from '../../ui/useViewModel';
import {
  AddFriendModel,
  changeRelation,
  friendsOf,
  pendingIncoming,
  type FriendsTab,
  type Relation,
} from '../friends';
import { openMemberPopup } from '../memberPopup';

export function HomeSidebar() {
  const { chat } = useServices();
  const onFriends = useChat((s) => s.home && s.selectedDmId === null);
  const waiting = useChat((s) => pendingIncoming(s.relations));
  return (
    <div className="home-side">
      <button
        type="button"
        className="channel friends-entry"
        data-testid="friends-entry"
        aria-current={onFriends}
        onClick={() => chat.getState().openHome(null)}
      >
        <span aria-hidden="true" className="ch-icon">
          👥
        </span>
        Друзья
        {waiting > 0 && (
          <span className="badge" aria-label={`Заявок: ${waiting}`}>
            {waiting}
          </span>
        )}
      </button>
      <DirectList />
    </div>
  );
}

const TABS: Array<[FriendsTab, string]> = [
  ['online', 'В сети'],
  ['all', 'Все'],
  ['pending', 'Ожидание'],
  ['blocked', 'Заблокированные'],
];

const EMPTY: Record<FriendsTab, string> = {
  online: 'Никого из друзей нет в сети.',
  all: 'Друзей пока нет. Добавьте кого-нибудь по имени пользователя.',
  pending: 'Заявок нет.',
  blocked: 'Вы никого не заблокировали.',
};

export function FriendsPage() {
  const [tab, setTab] = useState<FriendsTab>('online');
  const relations = useChat((s) => s.relations);
  const presence = useChat((s) => s.presence);
  const list = useMemo(() => friendsOf(relations, presence, tab), [relations, presence, tab]);
  return (
    <main className="content friends-page" aria-label="Друзья">
      <header className="friends-head">
        <h2>Друзья</h2>
        <div role="tablist" aria-label="Списки друзей" className="tabs">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              aria-controls="friends-list"
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
      </header>
      <AddFriend />
      <section id="friends-list" role="tabpanel" className="friends-list" aria-label="Список">
        {list.length === 0 ? (
          <p className="hint">{EMPTY[tab]}</p>
        ) : (
          <ul>
            {list.map((r) => (
              <FriendRow key={r.user_id} r={r} />
            ))}
          </ul>
        )}
      </section>
    </main>
  );
}

function AddFriend() {
  const { client, chat } = useServices();
  const [s, model] = useViewModel(() => new AddFriendModel(client, chat), [client, chat]);
  return (
    <form
      className="add-friend"
      onSubmit={(e) => {
        e.preventDefault();
        void model.submit();
      }}
    >
      <label htmlFor="add-friend-name">Добавить в друзья</label>
      <div className="row">
        <input
          id="add-friend-name"
          placeholder="Имя пользователя"
          autoComplete="off"
          value={s.name}
          maxLength={64}
          aria-invalid={s.error !== null}
          aria-describedby={s.error ? 'add-friend-error' : undefined}
          onChange={(e) => model.setName(e.currentTarget.value)}
        />
        <button type="submit" className="btn" disabled={s.busy || !s.name.trim()}>
          Отправить заявку
        </button>
      </div>
      {s.error && (
        <p id="add-friend-error" className="error" role="alert" data-testid="add-friend-error">
          {s.error}
        </p>
      )}
      {s.sent && (
        <p className="ok" role="status">
          {`Заявка отправлена: ${s.sent}`}
        </p>
      )}
    </form>
  );
}

const TYPE_TEXT: Record<Relation['type'], string> = {
  friend: '',
  incoming: 'Входящая заявка',
  outgoing: 'Исходящая заявка',
  blocked: 'Заблокирован',
};

function FriendRow({ r }: { r: Relation }) {
  const { client, chat } = useServices();
  const status = useChat((s) => s.presence[r.user_id] ?? 'offline');
  const [error, setError] = useState<string | null>(null);
  const run = (work: () => Promise<unknown>) => {
    setError(null);
    work().catch((e: unknown) => setError(apiErrorText(e)));
  };
  const act = (a: 'accept' | 'decline' | 'remove' | 'unblock') =>
    run(() => changeRelation(client, chat, r.user_id, a));
  const shown = r.type === 'friend' ? status : 'offline';
  return (
    <li className="friend-row" data-testid="friend-row" data-user-id={r.user_id} data-type={r.type}>
      <button
        type="button"
        className="friend-who link"
        aria-label={`Профиль: ${r.display_name}`}
        onClick={(e) =>
          openMemberPopup({ userId: r.user_id, guildId: null, kind: 'card', x: e.clientX, y: e.clientY })
        }
        onContextMenu={(e) => {
          e.preventDefault();
          openMemberPopup({ userId: r.user_id, guildId: null, kind: 'menu', x: e.clientX, y: e.clientY });
        }}
      >
        <span className="avatar" aria-hidden="true">
          {(r.display_name[0] ?? '?').toUpperCase()}
          {r.type === 'friend' && <span className={`dot ${shown}`} />}
        </span>
        <span className="who">
          <span className="name" data-i18n-skip="">
            {r.display_name}
          </span>
          <span className="sub">
            {r.type === 'friend' ? (shown === 'offline' ? 'Не в сети' : 'В сети') : TYPE_TEXT[r.type]}
          </span>
        </span>
      </button>
      <span className="friend-actions">
        {r.type === 'friend' && (
          <>
            <button
              type="button"
              className="btn small secondary"
              data-testid="friend-message"
              aria-label={`Написать сообщение: ${r.display_name}`}
              onClick={() => run(() => openDirect(client, chat, r.user_id))}
            >
              Написать
            </button>
            <button type="button" className="btn small secondary" onClick={() => act('remove')}>
              Удалить
            </button>
          </>
        )}
        {r.type === 'incoming' && (
          <>
            <button type="button" className="btn small" onClick={() => act('accept')}>
              Принять
            </button>
            <button type="button" className="btn small secondary" onClick={() => act('decline')}>
              Отклонить
            </button>
          </>
        )}
        {r.type === 'outgoing' && (
          <button type="button" className="btn small secondary" onClick={() => act('decline')}>
            Отменить
          </button>
        )}
        {r.type === 'blocked' && (
          <button type="button" className="btn small secondary" onClick={() => act('unblock')}>
            Разблокировать
          </button>
        )}
      </span>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </li>
  );
}
