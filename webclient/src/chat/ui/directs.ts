// Opening a direct conversation with a member: the known one, or the one the service opens.
import type { ApiClient } from '../../api/client';
import type { CommunityStore } from '../../community/store';
import { parseDm } from '../../gateway/dispatch';

export async function openDirect(client: ApiClient, chat: CommunityStore, userId: string): Promise<string> {
  const s = chat.getState();
  const known = s.dms.find(
    (d) => d.type === 'dm' && d.member_ids.length === 2 && d.member_ids.includes(userId) && userId !== s.me,
  );
  if (known) {
    s.openHome(known.id);
    return known.id;
  }
  const body = await client.api.post<unknown>('/api/v1/dms', { user_id: userId });
  const dm =
    body && typeof body === 'object' && !Array.isArray(body)
      ? parseDm(body as Record<string, unknown>)
      : null;
  if (!dm) throw new Error('Не удалось открыть беседу');
  chat.getState().upsertDm(dm);
  chat.getState().openHome(dm.id);
  return dm.id;
}
