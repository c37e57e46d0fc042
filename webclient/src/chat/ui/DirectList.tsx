// The home view's sidebar: the direct conversations with their unread badges.
import { useChat, useServices } from '../../ui/hooks';
import { UnreadBadge } from './badges';
import { dmTitle, useNameOf } from './names';

export function DirectList() {
  const { chat } = useServices();
  const dms = useChat((s) => s.dms);
  const selected = useChat((s) => s.selectedDmId);
  const me = useChat((s) => s.me);
  const nameOf = useNameOf(null);
  return (
    <nav className="channels" aria-label="Личные сообщения">
      <h3>Личные сообщения</h3>
      {dms.length === 0 && (
        <p className="hint dm-empty">Бесед пока нет. Напишите участнику сервера из списка участников.</p>
      )}
      {dms.map((d) => (
        <button
          key={d.id}
          className="channel dm-item"
          data-testid="dm-item"
          data-channel-id={d.id}
          aria-current={d.id === selected}
          onClick={() => chat.getState().openHome(d.id)}
        >
          <span aria-hidden="true" className="ch-icon">
            {d.member_ids.length > 2 ? '👥' : '@'}
          </span>
          <span className="ch-name" data-i18n-skip="">
            {dmTitle(d, me, nameOf)}
          </span>
          <UnreadBadge channels={[d.id]} />
        </button>
      ))}
    </nav>
  );
}
