// Who may see and write where, from the servers' access snapshots and the direct conversations'
// member lists, in the form the replication engine asks.
import type { ChatState } from '../community/store';
import { P } from '../perms/bits';
import { isHidden } from '../perms/automod';
import { channelPermissions, type AccessSnapshot } from '../perms/snapshot';
import type { AccessPort } from './deps';

export interface AccessSources {
  snapshots: { get(guildId: string): AccessSnapshot | undefined };
  community: { getState(): Pick<ChatState, 'guilds' | 'dms'> };
  siteDomains: string[];
  now: () => number;
}

/** Members of a direct conversation read, write and pin; nobody moderates another's messages. */
const DM_RIGHTS = P.VIEW_CHANNEL | P.SEND_MESSAGES | P.PIN_MESSAGES;

export function accessFrom(src: AccessSources): AccessPort {
  const guildChannel = (channel: string) => {
    for (const g of Object.values(src.community.getState().guilds)) {
      const c = g.channels.find((x) => x.id === channel);
      if (c) return { guild: g.id, channel: c };
    }
    return null;
  };
  const snapshot = (channel: string) => {
    const gc = guildChannel(channel);
    return gc ? src.snapshots.get(gc.guild) : undefined;
  };
  const permissions = (user: string, channel: string): number | null => {
    const gc = guildChannel(channel);
    if (gc) {
      const snap = src.snapshots.get(gc.guild);
      return snap ? channelPermissions(snap, user, channel, src.now()) : null;
    }
    const dm = src.community.getState().dms.find((d) => d.id === channel);
    if (dm) return dm.member_ids.includes(user) ? DM_RIGHTS : 0;
    return null;
  };
  return {
    permissions,
    mayView(user, channel) {
      const p = permissions(user, channel);
      if (p === null) return !guildChannel(channel)?.channel.is_private;
      return (p & P.VIEW_CHANNEL) !== 0;
    },
    slowmodeSeconds: (channel) =>
      snapshot(channel)?.channels.find((c) => c.id === channel)?.slowmode_seconds ?? 0,
    hidden(channel, op, earlier) {
      const snap = snapshot(channel);
      if (!snap) return false;
      const history = earlier.map((e) => ({ time: e.ts, text: typeof e.text === 'string' ? e.text : '' }));
      return isHidden(
        snap,
        op.a,
        typeof op.text === 'string' ? op.text : '',
        op.ts,
        history,
        src.siteDomains,
      );
    },
    guildOf: (channel) => guildChannel(channel)?.guild ?? null,
    snapshot,
  };
}
