import { describe, expect, it } from 'vitest';
import { buildConfig, cleanName, parseRoom, prefixOf, tunnelName, type LanRoom } from './room';

const key = (c: string) => c.repeat(43) + '=';

const room = (over: Partial<LanRoom> = {}): LanRoom => ({
  id: '3f2a9c1e-77b0-4d2e-9a51-0c6f1e2d3b4a',
  name: 'Вечер',
  subnet: '10.64.0.0/24',
  listenPort: 40000,
  creatorId: 'u1',
  members: [
    { userId: 'u1', name: 'Анна', ip: '10.64.0.1', publicKey: key('A'), endpoint: '203.0.113.7:40000' },
    { userId: 'u2', name: 'Борис', ip: '10.64.0.2', publicKey: key('B'), endpoint: null },
    { userId: 'u3', name: 'Клара', ip: '10.64.0.3', publicKey: key('C'), endpoint: '[2001:db8::3]:40000' },
  ],
  ...over,
});

describe('tunnel configuration', () => {
  it('names the interface and every other member as a peer, lines ended by CR LF', () => {
    const built = buildConfig(room(), 'u2', key('p'));
    expect(built?.skipped).toEqual([]);
    expect(built?.text).toBe(
      [
        '# Corvin Tide LAN-комната «Вечер» — 10.64.0.0/24',
        '[Interface]',
        `PrivateKey = ${key('p')}`,
        'Address = 10.64.0.2/24',
        'ListenPort = 40000',
        '',
        '# Анна',
        '[Peer]',
        `PublicKey = ${key('A')}`,
        'AllowedIPs = 10.64.0.1/32',
        'Endpoint = 203.0.113.7:40000',
        'PersistentKeepalive = 25',
        '',
        '# Клара',
        '[Peer]',
        `PublicKey = ${key('C')}`,
        'AllowedIPs = 10.64.0.3/32',
        'Endpoint = [2001:db8::3]:40000',
        'PersistentKeepalive = 25',
        '',
      ].join('\r\n'),
    );
  });

  it('leaves out members whose values would break or extend the configuration', () => {
    const r = room();
    r.members[0] = { ...r.members[0]!, endpoint: '1.2.3.4:5\nPostUp = calc.exe' };
    r.members[2] = { ...r.members[2]!, publicKey: key('C').slice(1) };
    r.members.push({ userId: 'u4', name: 'Дима', ip: '10.64.0.300', publicKey: key('D'), endpoint: null });
    r.members.push({ userId: 'u5', name: 'Ева', ip: '10.64.0.5', publicKey: key('E'), endpoint: null });
    const built = buildConfig(r, 'u2', key('p'))!;
    expect(built.skipped).toEqual(['u1', 'u3', 'u4']);
    expect(built.text).not.toContain('PostUp');
    expect(built.text.match(/\[Peer\]/g)).toHaveLength(1);
    expect(built.text).toContain('AllowedIPs = 10.64.0.5/32');
  });

  it('keeps names and the subnet inside their comment lines', () => {
    const r = room({ name: 'a\r\n[Peer]\nPublicKey = x', subnet: '10.64.0.0/24\nDNS = 1.1.1.1' });
    r.members[0] = { ...r.members[0]!, name: `  ${'я'.repeat(50)}\u0007 ` };
    const text = buildConfig(r, 'u2', key('p'))!.text;
    const lines = text.split('\r\n');
    expect(lines[0]).toBe('# Corvin Tide LAN-комната «a  [Peer] PublicKey = x» — 10.64.0.0/24 DNS = 1.1.1.1');
    expect(lines).toContain(`# ${'я'.repeat(40)}`);
    expect(text.split('\n').filter((l) => l.startsWith('[Peer]'))).toHaveLength(2);
    expect(cleanName('\u0000 x \u009f')).toBe('x');
  });

  it('is none for a user outside the room or without a usable address or key', () => {
    expect(buildConfig(room(), 'u9', key('p'))).toBeNull();
    expect(buildConfig(room(), 'u2', 'short=')).toBeNull();
    const r = room();
    r.members[1] = { ...r.members[1]!, ip: '' };
    expect(buildConfig(r, 'u2', key('p'))).toBeNull();
  });

  it('takes the prefix from the subnet and leaves out a listen port the host would refuse', () => {
    expect(prefixOf('10.64.0.0/24')).toBe(24);
    expect(prefixOf('10.64.0.0')).toBe(24);
    expect(prefixOf('10.64.0.0/x')).toBe(24);
    const text = buildConfig(
      room({ listenPort: 80, members: room().members.slice(1, 2) }),
      'u2',
      key('p'),
    )!.text;
    expect(text).not.toContain('ListenPort');
    expect(text).not.toContain('[Peer]');
  });
});

describe('rooms from the service', () => {
  it('reads a bare room and one wrapped as {room}, and nothing else', () => {
    const wire = {
      id: 'r1',
      name: 'n',
      subnet: '10.64.0.0/24',
      listen_port: 40000,
      creator_id: 'u1',
      members: [
        { user_id: 'u1', name: 'Анна', ip: '10.64.0.1', public_key: key('A'), endpoint: null },
        'junk',
        {},
      ],
    };
    const bare = parseRoom(wire);
    expect(bare?.members).toEqual([
      { userId: 'u1', name: 'Анна', ip: '10.64.0.1', publicKey: key('A'), endpoint: null },
    ]);
    expect(parseRoom({ room: wire })).toEqual(bare);
    expect(parseRoom({ room: null })).toBeNull();
    expect(parseRoom(null)).toBeNull();
    expect(parseRoom({ name: 'no id' })).toBeNull();
  });

  it('names the tunnel after the first eight hexadecimal digits of the room id', () => {
    expect(tunnelName('3f2a9c1e-77b0-4d2e-9a51-0c6f1e2d3b4a')).toBe('ctlan-3f2a9c1e');
    expect(tunnelName('3f2a-9c1e77b04d2e')).toBe('ctlan-3f2a9c1e');
  });
});
