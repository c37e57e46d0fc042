// The service calls of the server management screens, and the checked shapes of their answers.
import type { ApiClient } from '../api/client';
import { P } from '../perms/bits';
import { idOf, parseChannel, type Channel } from './store';
import type { PositionPatch } from './manage';

export interface RoleInfo {
  id: string;
  name: string;
  permissions: number;
  color: number;
  position: number;
  is_default: boolean;
}
export interface BanInfo {
  user_id: string;
  reason: string;
  created_at: string;
}
export interface InviteInfo {
  code: string;
  inviter_id: string;
  uses: number;
  max_uses: number;
  expires_at: string | null;
}

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = <T>(body: unknown, parse: (v: unknown) => T | null): T[] =>
  (Array.isArray(body) ? body : []).map(parse).filter((x): x is T => x !== null);

export function parseRole(v: unknown): RoleInfo | null {
  const o = obj(v);
  const id = o && idOf(o.id);
  if (!o || !id) return null;
  return {
    id,
    name: str(o.name),
    permissions: Math.trunc(num(o.permissions)),
    color: Math.trunc(num(o.color)) & 0xffffff,
    position: Math.trunc(num(o.position)),
    is_default: o.is_default === true,
  };
}

export function parseBan(v: unknown): BanInfo | null {
  const o = obj(v);
  const id = o && idOf(o.user_id);
  if (!o || !id) return null;
  return { user_id: id, reason: str(o.reason), created_at: str(o.created_at) };
}

export function parseInvite(v: unknown): InviteInfo | null {
  const o = obj(v);
  const code = o && str(o.code);
  if (!o || !code || !/^[A-Za-z0-9]{4,16}$/.test(code)) return null;
  return {
    code,
    inviter_id: idOf(o.inviter_id) ?? '',
    uses: num(o.uses),
    max_uses: num(o.max_uses),
    expires_at: typeof o.expires_at === 'string' ? o.expires_at : null,
  };
}

const enc = encodeURIComponent;
const guildPath = (g: string) => `/api/v1/guilds/${enc(g)}`;
const channelPath = (c: string) => `/api/v1/channels/${enc(c)}`;

export interface NewChannel {
  name: string;
  type: 'text' | 'voice';
  private: boolean;
  /** Roles that see a private channel (the creator's own access comes with management rights). */
  roleIds: string[];
}

export class ManageApi {
  constructor(private readonly client: ApiClient) {}

  async createChannel(guildId: string, c: NewChannel): Promise<Channel | null> {
    const made = parseChannel(
      await this.client.api.post(`${guildPath(guildId)}/channels`, {
        name: c.name,
        type: c.type,
        private: c.private,
      }),
      guildId,
    );
    if (made && c.private)
      for (const role of c.roleIds)
        await this.putOverwrite(
          made.id,
          role,
          'role',
          P.VIEW_CHANNEL | (c.type === 'voice' ? P.CONNECT : 0),
          0,
        );
    return made;
  }
  renameChannel(channelId: string, name: string): Promise<unknown> {
    return this.client.api.patch(channelPath(channelId), { name });
  }
  deleteChannel(channelId: string): Promise<unknown> {
    return this.client.api.delete(channelPath(channelId));
  }
  /** One request per moved channel, in order, so a refusal leaves the rest unsent. */
  async moveChannels(patches: PositionPatch[]): Promise<void> {
    for (const p of patches) await this.client.api.patch(channelPath(p.id), { position: p.position });
  }
  async channels(guildId: string): Promise<Channel[]> {
    const body = await this.client.api.get(`${guildPath(guildId)}/channels`);
    return list(body, (v) => parseChannel(v, guildId));
  }
  putOverwrite(channelId: string, target: string, type: 'role' | 'member', allow: number, deny: number) {
    return this.client.api.put(`${channelPath(channelId)}/permissions/${enc(target)}`, { type, allow, deny });
  }
  deleteOverwrite(channelId: string, target: string): Promise<unknown> {
    return this.client.api.delete(`${channelPath(channelId)}/permissions/${enc(target)}`);
  }

  patchGuild(guildId: string, patch: { name?: string; description?: string; icon_url?: string }) {
    return this.client.api.patch(guildPath(guildId), patch);
  }
  leave(guildId: string): Promise<unknown> {
    return this.client.api.post(`${guildPath(guildId)}/leave`, {});
  }
  deleteGuild(guildId: string): Promise<unknown> {
    return this.client.api.delete(guildPath(guildId));
  }

  async roles(guildId: string): Promise<RoleInfo[]> {
    return list(await this.client.api.get(`${guildPath(guildId)}/roles`), parseRole);
  }
  async createRole(guildId: string, r: { name: string; permissions: number; color: number }) {
    return parseRole(await this.client.api.post(`${guildPath(guildId)}/roles`, r));
  }
  patchRole(
    guildId: string,
    roleId: string,
    patch: Partial<Pick<RoleInfo, 'name' | 'permissions' | 'color' | 'position'>>,
  ) {
    return this.client.api.patch(`${guildPath(guildId)}/roles/${enc(roleId)}`, patch);
  }
  deleteRole(guildId: string, roleId: string): Promise<unknown> {
    return this.client.api.delete(`${guildPath(guildId)}/roles/${enc(roleId)}`);
  }
  async moveRoles(guildId: string, patches: PositionPatch[]): Promise<void> {
    for (const p of patches) await this.patchRole(guildId, p.id, { position: p.position });
  }
  setMemberRoles(guildId: string, userId: string, roleIds: string[]): Promise<unknown> {
    return this.client.api.patch(`${guildPath(guildId)}/members/${enc(userId)}`, { role_ids: roleIds });
  }
  endTimeout(guildId: string, userId: string): Promise<unknown> {
    return this.client.api.delete(`${guildPath(guildId)}/members/${enc(userId)}/timeout`);
  }

  async bans(guildId: string): Promise<BanInfo[]> {
    return list(await this.client.api.get(`${guildPath(guildId)}/bans`), parseBan);
  }
  unban(guildId: string, userId: string): Promise<unknown> {
    return this.client.api.delete(`${guildPath(guildId)}/bans/${enc(userId)}`);
  }

  async invites(guildId: string): Promise<InviteInfo[]> {
    return list(await this.client.api.get(`${guildPath(guildId)}/invites`), parseInvite);
  }
  async createInvite(
    guildId: string,
    o: { expires_in: number; max_uses: number },
  ): Promise<InviteInfo | null> {
    return parseInvite(await this.client.api.post(`${guildPath(guildId)}/invites`, o));
  }
  revokeInvite(code: string): Promise<unknown> {
    return this.client.api.delete(`/api/v1/invites/${enc(code)}`);
  }
}
