// The LAN-room panel of one voice channel: the room and the user's place in it, joining with a key
// made on this device, the tunnel configuration, and on the desktop program the tunnel itself.
// One action runs at a time; the view renders the snapshot and calls the actions.
import { systemClock, ViewModel, type Clock } from '../core/viewModel';
import { endpointStorageKey, forgetRoom, keptKeyPair, roomKeyPair } from './keys';
import { buildConfig, tunnelName, validEndpoint, type LanMember, type LanRoom } from './room';
import type { LanSystem, TunnelBridge } from './setup';

export type TunnelState = 'running' | 'stopped' | 'missing' | 'unknown';

export interface LanPanelSnapshot {
  loading: boolean;
  busy: boolean;
  room: LanRoom | null;
  /** the user's own entry in the room */
  self: LanMember | null;
  /** the endpoint field as typed */
  endpoint: string;
  /** the user's tunnel configuration while it is in the room */
  config: string | null;
  /** null outside the desktop program (or before the host answered) */
  wireguard: { installed: boolean } | null;
  tunnel: TunnelState | null;
  notice: string | null;
  error: string | null;
}

export const NOTICE_TUNNEL_UP = 'Туннель установлен и запущен';
export const NOTICE_TUNNEL_DOWN = 'Туннель остановлен и удалён';
export const joinedNotice = (ip: string) => `Вы в комнате: ваш адрес ${ip}`;
export const BAD_ENDPOINT = 'Адрес для связи: хост:порт, например 203.0.113.7:51820';

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e));

const STATES: readonly string[] = ['running', 'stopped', 'missing', 'unknown'];

export interface LanPanelDeps {
  system: LanSystem;
  channelId: string;
  /** the name a new room gets when the user typed none */
  channelName: string;
  clock?: Clock;
}

export class LanPanelModel extends ViewModel<LanPanelSnapshot> {
  #bridge: TunnelBridge | null = null;
  #unsubscribe: (() => void) | null = null;
  #shown: LanRoom | null | undefined = undefined;

  constructor(private readonly deps: LanPanelDeps) {
    super(
      {
        loading: true,
        busy: false,
        room: null,
        self: null,
        endpoint: '',
        config: null,
        wireguard: null,
        tunnel: null,
        notice: null,
        error: null,
      },
      deps.clock ?? systemClock,
    );
  }

  get tunnelName(): string | null {
    return this.snapshot.room ? tunnelName(this.snapshot.room.id) : null;
  }

  get isCreator(): boolean {
    const room = this.snapshot.room;
    return !!room && room.creatorId === this.deps.system.selfId();
  }

  async start(): Promise<void> {
    const { system, channelId } = this.deps;
    this.#unsubscribe = system.store.subscribe((s, prev) => {
      if (s.rooms[channelId] !== prev.rooms[channelId]) this.#show(s.rooms[channelId] ?? null);
    });
    const known = system.store.getState().rooms[channelId];
    if (known !== undefined) this.#show(known);
    const bridgeReady = system.bridge.then(async (bridge) => {
      this.#bridge = bridge;
      await this.refreshWireguard();
    });
    try {
      await system.load(channelId);
    } catch (e) {
      this.update({ error: errorText(e) });
    }
    this.update({ loading: false });
    await bridgeReady.catch(() => undefined);
  }

  setEndpoint(text: string): void {
    this.update({ endpoint: text });
  }

  create(name: string): Promise<void> {
    return this.#run(async () => {
      const room = await this.deps.system.api.create(
        this.deps.channelId,
        name.trim() || this.deps.channelName,
      );
      this.deps.system.setRoom(this.deps.channelId, room);
    });
  }

  join(): Promise<void> {
    return this.#run(async () => {
      const room = this.snapshot.room;
      if (!room) return;
      const endpoint = this.snapshot.endpoint.trim();
      if (endpoint && !validEndpoint(endpoint)) throw new Error(BAD_ENDPOINT);
      const { storage } = this.deps.system;
      const keys = await roomKeyPair(storage, room.id);
      const joined = await this.deps.system.api.join(room.id, keys.publicKey, endpoint || null);
      if (endpoint) storage.setItem(endpointStorageKey(room.id), endpoint);
      else storage.removeItem(endpointStorageKey(room.id));
      this.deps.system.setRoom(this.deps.channelId, joined.room);
      this.update({ notice: joinedNotice(joined.ip) });
    });
  }

  leave(): Promise<void> {
    return this.#run(async () => {
      const room = this.snapshot.room;
      if (!room) return;
      await this.#dropTunnel(room);
      const after = await this.deps.system.api.leave(room.id);
      forgetRoom(this.deps.system.storage, room.id);
      this.deps.system.setRoom(this.deps.channelId, after);
    });
  }

  remove(): Promise<void> {
    return this.#run(async () => {
      const room = this.snapshot.room;
      if (!room) return;
      await this.#dropTunnel(room);
      await this.deps.system.api.remove(room.id);
      forgetRoom(this.deps.system.storage, room.id);
      this.deps.system.setRoom(this.deps.channelId, null);
    });
  }

  installTunnel(): Promise<void> {
    return this.#run(async () => {
      const bridge = this.#bridge;
      const name = this.tunnelName;
      const conf = this.snapshot.config;
      if (!bridge || !name || !conf) return;
      try {
        await bridge.invoke('wg_install_tunnel', { name, conf });
        this.update({ notice: NOTICE_TUNNEL_UP });
      } finally {
        await this.refreshTunnel();
      }
    });
  }

  uninstallTunnel(): Promise<void> {
    return this.#run(async () => {
      const bridge = this.#bridge;
      const name = this.tunnelName;
      if (!bridge || !name) return;
      try {
        await bridge.invoke('wg_uninstall_tunnel', { name });
        this.update({ notice: NOTICE_TUNNEL_DOWN });
      } finally {
        await this.refreshTunnel();
      }
    });
  }

  /** Asks the host again whether WireGuard is there (the user may have installed it meanwhile). */
  async refreshWireguard(): Promise<void> {
    const bridge = this.#bridge;
    if (!bridge) return;
    let installed: boolean;
    try {
      const s = await bridge.invoke<{ installed?: unknown }>('wg_status');
      installed = s?.installed === true;
    } catch {
      installed = false;
    }
    const changed = this.snapshot.wireguard?.installed !== installed;
    this.update({ wireguard: { installed } });
    if (changed) await this.refreshTunnel();
  }

  async refreshTunnel(): Promise<void> {
    const bridge = this.#bridge;
    const name = this.tunnelName;
    if (!bridge || !name) {
      this.update({ tunnel: null });
      return;
    }
    let state: TunnelState = 'unknown';
    try {
      const s = await bridge.invoke<unknown>('wg_tunnel_state', { name });
      if (typeof s === 'string' && STATES.includes(s)) state = s as TunnelState;
    } catch {
      state = 'unknown';
    }
    if (this.tunnelName === name) this.update({ tunnel: state });
  }

  dismiss(): void {
    this.update({ notice: null, error: null });
  }

  override dispose(): void {
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    super.dispose();
  }

  // Before leaving, a tunnel that is there goes too; a failure there does not keep the user in.
  async #dropTunnel(room: LanRoom): Promise<void> {
    const bridge = this.#bridge;
    if (!bridge) return;
    const name = tunnelName(room.id);
    try {
      const state = await bridge.invoke<unknown>('wg_tunnel_state', { name });
      if (state === 'missing' || state === 'unknown' || typeof state !== 'string') return;
      await bridge.invoke('wg_uninstall_tunnel', { name });
    } catch {
      /* ignored: leaving goes on */
    }
  }

  #show(room: LanRoom | null): void {
    const selfId = this.deps.system.selfId();
    const self = room?.members.find((m) => m.userId === selfId) ?? null;
    const keys = room && self ? keptKeyPair(this.deps.system.storage, room.id) : null;
    const config = room && keys ? (buildConfig(room, selfId ?? '', keys.privateKey)?.text ?? null) : null;
    const patch: Partial<LanPanelSnapshot> = { room, self, config };
    if (room && room.id !== this.snapshot.room?.id)
      patch.endpoint = this.deps.system.storage.getItem(endpointStorageKey(room.id)) ?? '';
    const changed = room !== this.#shown;
    this.#shown = room;
    this.update(patch);
    if (changed) void this.refreshTunnel();
  }

  async #run(action: () => Promise<void>): Promise<void> {
    if (this.snapshot.busy || this.disposed) return;
    this.update({ busy: true, notice: null, error: null });
    try {
      await action();
    } catch (e) {
      this.update({ error: errorText(e) });
    } finally {
      this.update({ busy: false });
    }
  }
}
