// A change of access (roles, overwrites, private channels) can show or hide channels for this user:
// the server's channel list is fetched again, once per burst of such events.
import type { DispatchListener } from '../gateway/dispatch';
import type { ManageApi } from './manageApi';
import type { CommunityStore } from './store';

export interface ChannelSyncDeps {
  listeners: Set<DispatchListener>;
  chat: CommunityStore;
  api: Pick<ManageApi, 'channels'>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
}

export function followChannelAccess(deps: ChannelSyncDeps): () => void {
  const st = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  const ct = deps.clearTimeout ?? ((id) => clearTimeout(id as ReturnType<typeof setTimeout>));
  const pending = new Map<string, unknown>();
  const reload = async (gid: string) => {
    try {
      const list = await deps.api.channels(gid);
      deps.chat.getState().setChannels(gid, list);
    } catch {
      // A refused or failed list keeps what is shown; the next access event tries again.
    }
  };
  const listener: DispatchListener = (t, d) => {
    if (t !== 'GUILD_ACCESS_UPDATE' || !d || typeof d !== 'object') return;
    const gid = (d as Record<string, unknown>).guild_id;
    if (typeof gid !== 'string' || !deps.chat.getState().guilds[gid]) return;
    if (pending.has(gid)) ct(pending.get(gid));
    pending.set(
      gid,
      st(() => {
        pending.delete(gid);
        void reload(gid);
      }, 250),
    );
  };
  deps.listeners.add(listener);
  return () => {
    deps.listeners.delete(listener);
    pending.forEach((id) => ct(id));
    pending.clear();
  };
}
