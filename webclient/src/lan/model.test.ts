import { describe, expect, it, vi } from 'vitest';
import { memoryStore } from '../core/storage';
import type { DispatchListener } from '../gateway/dispatch';
import type { LanApi } from './api';
import { keyStorageKey, endpointStorageKey, publicKeyOf } from './keys';
import { LanPanelModel, NOTICE_TUNNEL_DOWN, NOTICE_TUNNEL_UP } from './model';
import type { LanRoom } from './room';
import { createLanSystem, type TunnelBridge } from './setup';

const until = async (check: () => boolean) => {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setImmediate(r));
  expect(check()).toBe(true);
};

/** The service's side as far as the panel sees it: one room per channel, addresses by join order. */
function fakeService() {
  const rooms = new Map<string, LanRoom>();
  const joins: { roomId: string; publicKey: string; endpoint: string | null }[] = [];
  let user = 'me';
  const api: LanApi = {
    get: async (ch) => rooms.get(ch) ?? null,
    create: async (ch, name) => {
      const room = rooms.get(ch) ?? {
        id: '0a1b2c3d-4e5f',
        name,
        subnet: '10.64.0.0/24',
        listenPort: 40000,
        creatorId: user,
        members: [],
      };
      rooms.set(ch, room);
      return room;
    },
    join: async (roomId, publicKey, endpoint) => {
      joins.push({ roomId, publicKey, endpoint });
      const [ch, room] = [...rooms].find(([, r]) => r.id === roomId)!;
      const others = room.members.filter((m) => m.userId !== user);
      const mine = room.members.find((m) => m.userId === user);
      const ip = mine?.ip ?? `10.64.0.${room.members.length + 1}`;
      const next = { ...room, members: [...others, { userId: user, name: user, ip, publicKey, endpoint }] };
      rooms.set(ch, next);
      return { room: next, ip };
    },
    leave: async (roomId) => {
      const [ch, room] = [...rooms].find(([, r]) => r.id === roomId)!;
      const next = { ...room, members: room.members.filter((m) => m.userId !== user) };
      rooms.set(ch, next);
      return next;
    },
    remove: async (roomId) => {
      for (const [ch, r] of rooms) if (r.id === roomId) rooms.delete(ch);
    },
  };
  return { api, rooms, joins, as: (u: string) => void (user = u) };
}

function fakeHost(states: Record<string, string> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const fail: Record<string, string> = {};
  const bridge: TunnelBridge = {
    invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (fail[cmd]) throw fail[cmd];
      if (cmd === 'wg_status') return { supported: true, installed: true, path: 'C:\\wg.exe' };
      if (cmd === 'wg_tunnel_state') return states[String(args?.name)] ?? 'missing';
      if (cmd === 'wg_install_tunnel') states[String(args?.name)] = 'running';
      if (cmd === 'wg_uninstall_tunnel') states[String(args?.name)] = 'missing';
      return null;
    }) as TunnelBridge['invoke'],
  };
  return { bridge, calls, fail, states, names: () => calls.map((c) => c[0]) };
}

async function setup(opts: { host?: ReturnType<typeof fakeHost> | null } = {}) {
  const service = fakeService();
  const storage = memoryStore();
  const listeners = new Set<DispatchListener>();
  const host = opts.host === undefined ? fakeHost() : opts.host;
  const system = createLanSystem({
    api: service.api,
    storage,
    gatewayListeners: listeners,
    bridge: Promise.resolve(host?.bridge ?? null),
    selfId: () => 'me',
  });
  const model = new LanPanelModel({ system, channelId: 'vc1', channelName: 'Голосовой' });
  await model.start();
  const dispatch = (t: string, d: unknown) => listeners.forEach((l) => l(t, d));
  return { service, storage, host, system, model, dispatch };
}

const otherMember = (userId: string, ip: string, c: string) => ({
  user_id: userId,
  name: userId,
  ip,
  public_key: c.repeat(43) + '=',
  endpoint: null,
});

describe('LAN panel', () => {
  it('joins with a key made here, sends only its public half, and builds the configuration', async () => {
    const { service, storage, model } = await setup();
    expect(model.snapshot.room).toBeNull();
    await model.create('  ');
    expect(model.snapshot.room?.name).toBe('Голосовой');
    model.setEndpoint(' 203.0.113.7:40000 ');
    await model.join();
    expect(model.snapshot.error).toBeNull();
    expect(model.snapshot.notice).toBe('Вы в комнате: ваш адрес 10.64.0.1');
    const kept = JSON.parse(storage.getItem(keyStorageKey('0a1b2c3d-4e5f'))!);
    expect(service.joins).toEqual([
      { roomId: '0a1b2c3d-4e5f', publicKey: kept.publicKey, endpoint: '203.0.113.7:40000' },
    ]);
    expect(JSON.stringify(service.joins)).not.toContain(kept.privateKey);
    expect(publicKeyOf(kept.privateKey)).toBe(kept.publicKey);
    expect(storage.getItem(endpointStorageKey('0a1b2c3d-4e5f'))).toBe('203.0.113.7:40000');
    expect(model.snapshot.self?.ip).toBe('10.64.0.1');
    expect(model.snapshot.config).toContain(`PrivateKey = ${kept.privateKey}\r\nAddress = 10.64.0.1/24\r\n`);

    // Joining again reuses the key.
    await model.join();
    expect(service.joins[1]?.publicKey).toBe(kept.publicKey);
  });

  it('refuses a malformed endpoint without asking the service', async () => {
    const { service, model } = await setup();
    await model.create('x');
    model.setEndpoint('1.2.3.4:5\nPostUp = calc');
    await model.join();
    expect(model.snapshot.error).toMatch(/хост:порт/);
    expect(service.joins).toHaveLength(0);
  });

  it('follows LAN_UPDATE: peers come and go in the configuration, a removed room forgets the key', async () => {
    const { storage, model, dispatch } = await setup();
    await model.create('x');
    await model.join();
    const room = model.snapshot.room!;
    const wire = (members: unknown[]) => ({
      channel_id: 'vc1',
      room: { id: room.id, name: 'x', subnet: room.subnet, listen_port: 40000, creator_id: 'me', members },
    });
    const me = {
      user_id: 'me',
      name: 'me',
      ip: '10.64.0.1',
      public_key: room.members[0]!.publicKey,
      endpoint: null,
    };
    dispatch(
      'LAN_UPDATE',
      wire([me, otherMember('b', '10.64.0.2', 'B'), otherMember('c', '10.64.0.3', 'C')]),
    );
    expect(model.snapshot.room?.members.map((m) => m.ip)).toEqual(['10.64.0.1', '10.64.0.2', '10.64.0.3']);
    expect(model.snapshot.config?.match(/\[Peer\]/g)).toHaveLength(2);
    dispatch('LAN_UPDATE', wire([me, otherMember('c', '10.64.0.3', 'C')]));
    expect(model.snapshot.config).not.toContain('10.64.0.2/32');
    // Another channel's update is not this panel's.
    dispatch('LAN_UPDATE', { channel_id: 'vc2', room: null });
    expect(model.snapshot.room).not.toBeNull();
    dispatch('LAN_UPDATE', { channel_id: 'vc1', room: null });
    expect(model.snapshot.room).toBeNull();
    expect(model.snapshot.config).toBeNull();
    expect(storage.getItem(keyStorageKey(room.id))).toBeNull();
  });

  it('installs and removes the tunnel through the host, re-reading its state each time', async () => {
    const host = fakeHost();
    const { model } = await setup({ host });
    await model.create('x');
    await model.join();
    await until(() => model.snapshot.tunnel === 'missing');
    expect(model.snapshot.wireguard).toEqual({ installed: true });
    host.calls.length = 0;
    await model.installTunnel();
    expect(host.calls[0]).toEqual([
      'wg_install_tunnel',
      { name: 'ctlan-0a1b2c3d', conf: model.snapshot.config },
    ]);
    expect(model.snapshot.notice).toBe(NOTICE_TUNNEL_UP);
    expect(model.snapshot.tunnel).toBe('running');
    await model.uninstallTunnel();
    expect(model.snapshot.notice).toBe(NOTICE_TUNNEL_DOWN);
    expect(model.snapshot.tunnel).toBe('missing');
    expect(host.names()).toEqual([
      'wg_install_tunnel',
      'wg_tunnel_state',
      'wg_uninstall_tunnel',
      'wg_tunnel_state',
    ]);

    // The host's refusal is shown as it is; a state that cannot be read counts as unknown.
    host.fail.wg_install_tunnel = 'Запрос прав администратора отклонён';
    host.fail.wg_tunnel_state = 'sc failed';
    await model.installTunnel();
    expect(model.snapshot.error).toBe('Запрос прав администратора отклонён');
    expect(model.snapshot.notice).toBeNull();
    expect(model.snapshot.tunnel).toBe('unknown');
  });

  it.each([
    ['running', true, null],
    ['stopped', true, 'Запрос прав администратора отклонён'],
    ['missing', false, null],
    ['unknown', false, null],
  ])(
    'leaving with the tunnel %s removes it first: %s (failure %s ignored)',
    async (state, removes, failure) => {
      const host = fakeHost();
      const { storage, model, service } = await setup({ host });
      await model.create('x');
      await model.join();
      host.states['ctlan-0a1b2c3d'] = state;
      if (failure) host.fail.wg_uninstall_tunnel = failure;
      host.calls.length = 0;
      await model.leave();
      expect(host.names().includes('wg_uninstall_tunnel')).toBe(removes);
      expect(model.snapshot.error).toBeNull();
      expect(model.snapshot.self).toBeNull();
      expect(service.rooms.get('vc1')?.members).toEqual([]);
      expect(storage.getItem(keyStorageKey('0a1b2c3d-4e5f'))).toBeNull();
    },
  );

  it('outside the desktop program offers the configuration only', async () => {
    const { model } = await setup({ host: null });
    await model.create('x');
    await model.join();
    expect(model.snapshot.config).toContain('[Interface]');
    expect(model.snapshot.wireguard).toBeNull();
    expect(model.snapshot.tunnel).toBeNull();
    await model.installTunnel();
    expect(model.snapshot.notice).toBeNull();
  });

  it('offers removal to the creator only, and removing forgets the key', async () => {
    const { service, storage, model } = await setup();
    service.as('someone');
    await model.create('x');
    service.as('me');
    expect(model.isCreator).toBe(false);
    service.rooms.set('vc1', { ...service.rooms.get('vc1')!, creatorId: 'me' });
    await model.join();
    expect(model.isCreator).toBe(true);
    await model.remove();
    expect(model.snapshot.room).toBeNull();
    expect(service.rooms.size).toBe(0);
    expect(storage.getItem(keyStorageKey('0a1b2c3d-4e5f'))).toBeNull();
  });

  it('reads the shown rooms again after a reconnect, not at the first READY', async () => {
    const { service, model, dispatch } = await setup();
    const get = vi.spyOn(service.api, 'get');
    dispatch('READY', {});
    expect(get).not.toHaveBeenCalled();
    await service.api.create('vc1', 'made elsewhere');
    dispatch('READY', {});
    expect(get).toHaveBeenCalledWith('vc1');
    await until(() => model.snapshot.room?.name === 'made elsewhere');
  });
});
