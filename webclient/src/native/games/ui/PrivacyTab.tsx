// Privacy: whether others see the game the user plays. The setting belongs to the account (the
// service keeps it), so every device of the user follows it.
import { useState } from 'react';
import { ApiError } from '../../../api/errors';
import type { ApiClient } from '../../../api/client';
import type { SessionStore } from '../../../api/session';
import { visibilityOf } from '../gameDetection';
import { useServices, useSession } from '../../../ui/hooks';

/** Stores the choice with the account and takes the answer as the current user. */
export async function saveActivityVisibility(
  client: ApiClient,
  session: SessionStore,
  visibility: 'all' | 'none',
): Promise<void> {
  const body = await client.api.patch<unknown>('/api/v1/users/me', { activity_visibility: visibility });
  const u = session.getState().user;
  const answer = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  if (u) session.getState().setUser({ ...u, ...answer, id: u.id, activity_visibility: visibility });
}

export function PrivacyTab() {
  const { client, session } = useServices();
  const user = useSession((s) => s.user);
  // The switch follows the click at once and falls back to the account's value if saving fails.
  const [pending, setPending] = useState<boolean | null>(null);
  const shown = pending ?? visibilityOf(user) === 'all';
  const [error, setError] = useState<string | null>(null);
  async function change(next: boolean) {
    setPending(next);
    setError(null);
    try {
      await saveActivityVisibility(client, session, next ? 'all' : 'none');
    } catch (err) {
      setError(err instanceof ApiError ? err.message : 'Нет связи с сервером Corvin Tide');
    } finally {
      setPending(null);
    }
  }
  return (
    <div>
      <label className="check">
        <input
          type="checkbox"
          data-testid="activity-visibility"
          checked={shown}
          disabled={pending !== null || !user}
          onChange={(e) => void change(e.target.checked)}
        />{' '}
        Показывать, во что я играю
      </label>
      <p className="hint">
        Участники ваших серверов видят под вашим именем строку «🎮 Играет в …». Если выключить, игра не
        определяется и никому не показывается.
      </p>
      {error && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
