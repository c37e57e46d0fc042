// Permission overwrites of one channel as its editor shows them: who has one, which bits each allows
// or denies, whether the channel is private, and what the user may change. The service checks every
// change again; this only keeps the editor from offering what it would refuse.
import { apiErrorText } from '../api/errors';
import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import { P } from '../perms/bits';
import { basePermissions, canActOn, rank, type AccessSnapshot } from '../perms/snapshot';
import { mayInChannel } from './manage';
import type { ManageApi } from './manageApi';

export type BitName = keyof typeof P;
export type BitState = 'allow' | 'inherit' | 'deny';
export type TargetKind = 'role' | 'member';

/** The bits an overwrite can change, by channel type: those that mean something in one channel. */
export const CHANNEL_BITS: Readonly<Record<'text' | 'voice', readonly BitName[]>> = {
  text: [
    'VIEW_CHANNEL',
    'SEND_MESSAGES',
    'MANAGE_MESSAGES',
    'PIN_MESSAGES',
    'MANAGE_THREADS',
    'MANAGE_CHANNELS',
    'MANAGE_ROLES',
  ],
  voice: [
    'VIEW_CHANNEL',
    'CONNECT',
    'SPEAK',
    'VIDEO',
    'SCREEN_SHARE',
    'MOVE_MEMBERS',
    'MANAGE_CHANNELS',
    'MANAGE_ROLES',
  ],
};

export interface Bits {
  allow: number;
  deny: number;
}

export interface OverwriteRow extends Bits {
  target: string;
  kind: TargetKind;
  isDefault: boolean;
}

export function bitState(b: Bits, bit: number): BitState {
  if (b.allow & bit) return 'allow';
  if (b.deny & bit) return 'deny';
  return 'inherit';
}

export function withBit(b: Bits, bit: number, state: BitState): Bits {
  return {
    allow: state === 'allow' ? b.allow | bit : b.allow & ~bit,
    deny: state === 'deny' ? b.deny | bit : b.deny & ~bit,
  };
}

const defaultRoleId = (snap: AccessSnapshot) => snap.roles.find((r) => r.is_default)?.id;

/** The channel's overwrites: the default role first, then roles from the highest, then members. */
export function channelOverwrites(snap: AccessSnapshot, channelId: string): OverwriteRow[] {
  const def = defaultRoleId(snap);
  const position = new Map(snap.roles.map((r) => [r.id, r.position]));
  const rows: OverwriteRow[] = snap.overwrites
    .filter((o) => o.channel_id === channelId)
    .map((o) => ({
      target: (o.role_id ?? o.user_id)!,
      kind: o.role_id ? 'role' : 'member',
      isDefault: !!o.role_id && o.role_id === def,
      allow: o.allow,
      deny: o.deny,
    }));
  const order = (r: OverwriteRow) => (r.isDefault ? 2 : r.kind === 'role' ? 1 : 0);
  return rows.sort(
    (a, b) =>
      order(b) - order(a) ||
      (position.get(b.target) ?? 0) - (position.get(a.target) ?? 0) ||
      a.target.localeCompare(b.target),
  );
}

/** Private: the default role is denied the view of the channel. */
export function isPrivate(snap: AccessSnapshot, channelId: string): boolean {
  const def = defaultRoleId(snap);
  const o = snap.overwrites.find((w) => w.channel_id === channelId && w.role_id === def);
  return !!o && (o.deny & P.VIEW_CHANNEL) !== 0;
}

/** What a role or member added to a private channel is given: the view, and joining a voice one. */
export function admittedBits(type: 'text' | 'voice'): number {
  return P.VIEW_CHANNEL | (type === 'voice' ? P.CONNECT : 0);
}

/** The service lets a user change overwrites where that user holds MANAGE_ROLES in the channel. */
export function mayEditChannelPermissions(
  snap: AccessSnapshot | undefined,
  me: string | null,
  ownerId: string,
  channelId: string,
  now = Date.now(),
): boolean {
  return mayInChannel(P.MANAGE_ROLES, snap, me, ownerId, channelId, now);
}

/**
 * Whom the user may set an overwrite for, as the service's rank rule has it: the default role or a
 * role below the user, a member the user may act on, or the user.
 */
export function mayTarget(snap: AccessSnapshot, me: string, kind: TargetKind, target: string): boolean {
  if (kind === 'member') return target === me || canActOn(snap, me, target);
  const role = snap.roles.find((r) => r.id === target);
  return !!role && (role.is_default || role.position < rank(snap, me));
}

export interface EditorRow extends OverwriteRow {
  /** Changed here and not yet saved. */
  dirty: boolean;
  editable: boolean;
}

export interface ChannelPermissionsState {
  rows: EditorRow[];
  private: boolean;
  /** Bits the user may allow or deny: those the user holds. */
  grantable: number;
  /** Roles and members that have no overwrite yet and that the user may give one. */
  addableRoles: string[];
  addableMembers: string[];
  selected: string | null;
  busy: boolean;
  error: string | null;
  saved: boolean;
}

export interface ChannelPermissionsDeps {
  api: Pick<ManageApi, 'putOverwrite' | 'deleteOverwrite'>;
  channel: { id: string; type: 'text' | 'voice' };
  me: string;
  snap: AccessSnapshot | undefined;
  clock?: Clock;
}

/**
 * The editor of one channel's overwrites. Bit changes are drafts until saved; making the channel
 * private or public, adding and removing a role or member are sent at once. The rows always come
 * from the latest snapshot, so another moderator's change shows up while the editor is open.
 */
export class ChannelPermissionsModel extends ViewModel<ChannelPermissionsState> {
  private snap: AccessSnapshot | undefined;
  private drafts = new Map<string, Bits>();
  /** Privacy as the user last set it, shown until a snapshot agrees or the service refuses. */
  private wantedPrivate: boolean | null = null;
  private readonly api: ChannelPermissionsDeps['api'];
  private readonly channel: ChannelPermissionsDeps['channel'];
  private readonly me: string;

  constructor(deps: ChannelPermissionsDeps) {
    super(
      {
        rows: [],
        private: false,
        grantable: 0,
        addableRoles: [],
        addableMembers: [],
        selected: null,
        busy: false,
        error: null,
        saved: false,
      },
      deps.clock ?? systemClock,
    );
    this.api = deps.api;
    this.channel = deps.channel;
    this.me = deps.me;
    this.setSnapshot(deps.snap);
  }

  setSnapshot(snap: AccessSnapshot | undefined): void {
    this.snap = snap;
    this.refresh();
  }

  select(target: string | null): void {
    this.update({ selected: target, error: null, saved: false });
  }

  setBit(target: string, bit: number, state: BitState): void {
    const row = this.snapshot.rows.find((r) => r.target === target);
    if (!row?.editable || !(this.snapshot.grantable & bit)) return;
    this.drafts.set(target, withBit(row, bit, state));
    this.update({ saved: false });
    this.refresh();
  }

  discard(target: string): void {
    this.drafts.delete(target);
    this.refresh();
  }

  async save(target: string): Promise<boolean> {
    const row = this.snapshot.rows.find((r) => r.target === target);
    const draft = this.drafts.get(target);
    if (!row || !draft) return true;
    const ok = await this.send(() =>
      this.api.putOverwrite(this.channel.id, target, row.kind, draft.allow, draft.deny),
    );
    if (ok) {
      this.drafts.delete(target);
      this.update({ saved: true });
      this.refresh();
    }
    return ok;
  }

  async setPrivate(on: boolean): Promise<boolean> {
    const snap = this.snap;
    const def = snap && defaultRoleId(snap);
    if (!snap || !def || on === this.snapshot.private) return true;
    const now = channelOverwrites(snap, this.channel.id).find((r) => r.target === def) ?? {
      allow: 0,
      deny: 0,
    };
    const next = withBit(now, P.VIEW_CHANNEL, on ? 'deny' : 'inherit');
    this.drafts.delete(def);
    this.wantedPrivate = on;
    this.refresh();
    const ok = await this.send(() =>
      next.allow === 0 && next.deny === 0
        ? this.api.deleteOverwrite(this.channel.id, def)
        : this.api.putOverwrite(this.channel.id, def, 'role', next.allow, next.deny),
    );
    if (!ok) {
      this.wantedPrivate = null;
      this.refresh();
    }
    return ok;
  }

  async add(kind: TargetKind, target: string): Promise<boolean> {
    const allow = this.snapshot.private ? admittedBits(this.channel.type) & this.snapshot.grantable : 0;
    const ok = await this.send(() => this.api.putOverwrite(this.channel.id, target, kind, allow, 0));
    if (ok) this.update({ selected: target });
    return ok;
  }

  async remove(target: string): Promise<boolean> {
    this.drafts.delete(target);
    const ok = await this.send(() => this.api.deleteOverwrite(this.channel.id, target));
    if (ok && this.snapshot.selected === target) this.update({ selected: null });
    return ok;
  }

  private async send(job: () => Promise<unknown>): Promise<boolean> {
    this.update({ busy: true, error: null, saved: false });
    try {
      await job();
      this.update({ busy: false });
      return true;
    } catch (err) {
      this.update({ busy: false, error: apiErrorText(err) });
      return false;
    }
  }

  private refresh(): void {
    const snap = this.snap;
    if (!snap) {
      this.update({ rows: [], private: false, grantable: 0, addableRoles: [], addableMembers: [] });
      return;
    }
    const stored = channelOverwrites(snap, this.channel.id);
    const present = new Set(stored.map((r) => r.target));
    for (const t of [...this.drafts.keys()]) if (!present.has(t)) this.drafts.delete(t);
    const storedPrivate = isPrivate(snap, this.channel.id);
    if (this.wantedPrivate === storedPrivate) this.wantedPrivate = null;
    const rows = stored.map((r) => {
      const draft = this.drafts.get(r.target);
      return {
        ...r,
        ...(draft ?? {}),
        dirty: !!draft && (draft.allow !== r.allow || draft.deny !== r.deny),
        editable: mayTarget(snap, this.me, r.kind, r.target),
      };
    });
    this.update({
      rows,
      private: this.wantedPrivate ?? storedPrivate,
      grantable: basePermissions(snap, this.me),
      addableRoles: snap.roles
        .filter((r) => !present.has(r.id) && mayTarget(snap, this.me, 'role', r.id))
        .sort((a, b) => Number(a.is_default) - Number(b.is_default) || b.position - a.position)
        .map((r) => r.id),
      addableMembers: snap.members
        .map((m) => m.user_id)
        .filter((u) => !present.has(u) && u !== snap.owner_id && mayTarget(snap, this.me, 'member', u)),
    });
  }
}
