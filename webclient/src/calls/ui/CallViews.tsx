// The call views: the call button of a conversation, and the bar that shows a ringing, an outgoing
// or a running call with its actions. They read the call store and call the controller's actions.
import { useStore } from 'zustand';
import { createCallStore } from '../controller';
import { useNameOf } from '../../chat/ui/names';
import { useChat, useServices } from '../../ui/hooks';

const inert = createCallStore();

function useCalls() {
  const calls = useServices().main?.calls ?? null;
  const phase = useStore(calls?.store ?? inert, (s) => s.phase);
  return { calls, phase };
}

/** The other side of a conversation, for the bar's name. */
function usePeerName(channelId: string | null, fallback: string | null): string {
  const nameOf = useNameOf(null);
  const me = useChat((s) => s.me);
  const dm = useChat((s) => (channelId ? s.dms.find((d) => d.id === channelId) : undefined));
  const other = fallback ?? dm?.member_ids.find((u) => u !== me) ?? null;
  if (!other) return '';
  return dm?.names?.[other] ?? nameOf(other);
}

export function CallButton({ channelId }: { channelId: string }) {
  const { calls, phase } = useCalls();
  if (!calls) return null;
  const busy = phase.kind !== 'idle';
  return (
    <button
      type="button"
      className="btn small call-start"
      data-testid="call-start"
      disabled={busy}
      onClick={() => calls.controller.startCallIn(channelId)}
    >
      Позвонить
    </button>
  );
}

export function CallBar() {
  const { calls, phase } = useCalls();
  const channelId = phase.kind === 'idle' ? null : phase.channelId;
  const name = usePeerName(channelId, phase.kind === 'incoming' ? phase.from : null);
  if (!calls || phase.kind === 'idle') return null;
  const c = calls.controller;
  if (phase.kind === 'incoming')
    return (
      <div
        className="call-bar ringing"
        role="alertdialog"
        aria-label="Входящий звонок"
        data-testid="call-incoming"
      >
        <span className="call-text">
          <b data-i18n-skip="">{name}</b> звонит вам
        </span>
        <button type="button" className="btn small" onClick={() => c.answer()}>
          Ответить
        </button>
        <button type="button" className="btn small danger" onClick={() => c.decline()}>
          Отклонить
        </button>
      </div>
    );
  const outgoing = phase.kind === 'outgoing';
  return (
    <div
      className="call-bar"
      role="status"
      aria-label={outgoing ? 'Исходящий звонок' : 'Звонок'}
      data-testid={outgoing ? 'call-outgoing' : 'call-active'}
    >
      <span className="call-text">
        {outgoing ? 'Вызов' : 'Звонок:'} <b data-i18n-skip="">{name}</b>
        {outgoing ? '…' : ''}
      </span>
      <button type="button" className="btn small danger" onClick={() => c.hangup()}>
        {outgoing ? 'Отменить' : 'Завершить'}
      </button>
    </div>
  );
}
