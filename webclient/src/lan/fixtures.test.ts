// The configurations this client builds for a room the reference service answered (recorded by
// fixtures/record-room.mjs) are kept as files: the desktop program's tests feed exactly these
// files to its own checker and to WireGuard's parser. A change to what the client writes fails
// here until the files are renewed (`npx vitest run src/lan -u`), so the two sides cannot drift.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { publicKeyOf } from './keys';
import { buildConfig, parseRoom, tunnelName } from './room';

// Read from the web client's folder, where the tests run; snapshot paths are relative to this file.
const fixture = (name: string) => `src/lan/fixtures/${name}`;
const room = parseRoom(JSON.parse(readFileSync(fixture('room.json'), 'utf8')));
const keys = JSON.parse(readFileSync(fixture('keys.json'), 'utf8')) as Record<string, string>;

describe('configurations of a recorded service room', () => {
  it('reads the service answer as a room of four members with distinct addresses', () => {
    expect(room?.members.map((m) => m.ip)).toEqual(['10.64.0.1', '10.64.0.2', '10.64.0.3', '10.64.0.4']);
    for (const m of room!.members) expect(publicKeyOf(keys[m.userId]!)).toBe(m.publicKey);
  });

  it('gives each member every other member as a peer, and keeps the result as files', async () => {
    await expect(tunnelName(room!.id) + '\n').toMatchFileSnapshot('fixtures/tunnel-name.txt');
    for (const [i, m] of room!.members.entries()) {
      const built = buildConfig(room!, m.userId, keys[m.userId]!);
      expect(built?.skipped, m.name).toEqual([]);
      const text = built!.text;
      const others = room!.members.filter((o) => o.userId !== m.userId);
      expect(text.split('\r\n').filter((l) => l === '[Peer]')).toHaveLength(others.length);
      for (const o of others) expect(text).toContain(`PublicKey = ${o.publicKey}\r\nAllowedIPs = ${o.ip}/32`);
      expect(text).not.toContain(`PublicKey = ${m.publicKey}`);
      await expect(text).toMatchFileSnapshot(`fixtures/member-${i + 1}.conf`);
    }
  });
});
