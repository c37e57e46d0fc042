import { useConnection } from './hooks';

const LABELS = {
  online: 'В сети',
  connecting: 'Подключение…',
  reconnecting: 'Переподключение…',
  offline: 'Нет связи',
  disconnected: 'Не подключено',
} as const;

export function ConnectionStatus({ onOpen, compact }: { onOpen?: () => void; compact?: boolean }) {
  const status = useConnection((s) => s.status);
  const latency = useConnection((s) => s.latency);
  const label = LABELS[status];
  return (
    <button
      className={`conn ${status}`}
      onClick={onOpen}
      data-testid="conn-status"
      data-status={status}
      title={label}
    >
      <i aria-hidden="true" />
      <span className={compact ? 'sr-only' : undefined}>
        {label}
        {status === 'online' && latency !== null ? ` · ${latency} мс` : ''}
      </span>
    </button>
  );
}
