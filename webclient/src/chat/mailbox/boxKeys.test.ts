import { beforeAll, describe, expect, it } from 'vitest';
import { fromBase64Url, toBase64Url } from '../../core/bytes';
import { verifyEd25519 } from '../../core/ed25519';
import { memoryStore } from '../../core/storage';
import { memoryDatabase } from '../../mesh/database';
import { BOX_KV, BoxDirectory, boxKeyStatement, boxStorageKey, loadBoxKey, publishBoxKey } from './boxKeys';
import { open, seal } from './sealedBox';
import { entryOf, fakeApi, makeDevice, type Device } from './testKit';

async function opensFor(pub: string, privateKey: CryptoKey): Promise<boolean> {
  const label = { sender: 'a', recipient: 'u', device: 'd' };
  const blob = await seal({ v: 1, ch: 'c', ops: [] }, { ...label, recipientBoxKey: pub });
  return (await open(blob, { sender: 'a', me: 'u', device: 'd', privateKey })) !== 'bad';
}

describe('box key of the device', () => {
  it('is created once, kept in both places, and restored from whichever copy is left', async () => {
    const storage = memoryStore();
    const db = memoryDatabase();
    const deps = { storage, db, user: 'u', device: 'd' };
    const first = await loadBoxKey(deps);
    const stored = JSON.parse(storage.getItem(boxStorageKey('u', 'd'))!) as { jwk: JsonWebKey; pub: string };
    expect(stored.pub).toBe(first.pub);
    expect(await db.getKv(BOX_KV)).toEqual(stored);

    storage.removeItem(boxStorageKey('u', 'd'));
    const fromDb = await loadBoxKey(deps);
    expect(fromDb.pub).toBe(first.pub);
    expect(storage.getItem(boxStorageKey('u', 'd'))).not.toBeNull();

    await db.setKv(BOX_KV, undefined);
    const fromStorage = await loadBoxKey(deps);
    expect(fromStorage.pub).toBe(first.pub);
    expect(await db.getKv(BOX_KV)).toEqual(stored);
    expect(await opensFor(first.pub, fromStorage.privateKey)).toBe(true);
  });

  it('does not believe a stored record whose public point is not that of its private key', async () => {
    const storage = memoryStore();
    const db = memoryDatabase();
    const deps = { storage, db, user: 'u', device: 'd' };
    const good = await loadBoxKey(deps);
    const other = await loadBoxKey({ storage: memoryStore(), db: memoryDatabase(), user: 'u', device: 'd' });
    const record = JSON.parse(storage.getItem(boxStorageKey('u', 'd'))!) as { jwk: JsonWebKey };
    storage.setItem(boxStorageKey('u', 'd'), JSON.stringify({ jwk: record.jwk, pub: other.pub }));
    const restored = await loadBoxKey(deps);
    expect(restored.pub).toBe(good.pub);
    expect(JSON.parse(storage.getItem(boxStorageKey('u', 'd'))!).pub).toBe(good.pub);
  });

  it('is published with the device signature over the four lines', async () => {
    const d = await makeDevice('u1', 'dev1');
    const api = fakeApi(() => undefined);
    await publishBoxKey({ api, signer: d.signer, user: 'u1', device: 'dev1', pub: d.box.pub });
    expect(api.calls).toHaveLength(1);
    const { method, path, body } = api.calls[0]!;
    expect([method, path]).toEqual(['PUT', '/api/v1/users/me/keys/dev1/box']);
    const { box_key, box_sig } = body as { box_key: string; box_sig: string };
    expect(box_key).toBe(d.box.pub);
    const statement = new TextEncoder().encode(`corvin-tide/box-key/v1\nu1\ndev1\n${d.box.pub}`);
    expect(boxKeyStatement('u1', 'dev1', d.box.pub)).toEqual(statement);
    expect(await verifyEd25519(d.signer.publicKey, statement, fromBase64Url(box_sig)!)).toBe(true);
  });
});

describe('box key directory', () => {
  let a1: Device;
  let a2: Device;
  let b1: Device;
  let stranger: Device;
  beforeAll(async () => {
    [a1, a2, b1, stranger] = await Promise.all([
      makeDevice('a', 'a1'),
      makeDevice('a', 'a2'),
      makeDevice('b', 'b1'),
      makeDevice('a', 'a1'),
    ]);
  });

  it('keeps each user for five minutes and asks only for the users it lacks', async () => {
    let now = 0;
    const listing = { a: [await entryOf(a1)], b: [await entryOf(b1)] };
    const api = fakeApi(() => listing);
    const dir = new BoxDirectory({ api, keys: async () => null, now: () => now });
    expect((await dir.devices(['a'])).get('a')!.map((d) => d.device_id)).toEqual(['a1']);
    now = 299_999;
    const both = await dir.devices(['a', 'b']);
    expect(both.get('b')!.map((d) => d.device_id)).toEqual(['b1']);
    expect(api.calls.map((c) => c.path)).toEqual([
      '/api/v1/mailbox/keys?users=a',
      '/api/v1/mailbox/keys?users=b',
    ]);
    now = 300_000;
    await dir.devices(['a', 'b']);
    expect(api.calls.at(-1)!.path).toBe('/api/v1/mailbox/keys?users=a');
    expect(api.calls).toHaveLength(3);
  });

  it('encodes user ids in the query', async () => {
    const api = fakeApi(() => ({}));
    await new BoxDirectory({ api, keys: async () => null, now: () => 0 }).devices(['x,y', 'z&w=1']);
    expect(api.calls[0]!.path).toBe('/api/v1/mailbox/keys?users=x%2Cy,z%26w%3D1');
  });

  it('counts a device only when its signing key matches what is known and signs its box key', async () => {
    const forged = { ...(await entryOf(stranger)), device_id: 'a1' };
    const cases: Array<[string, Record<string, unknown>, Uint8Array | null, boolean]> = [
      ['a vouched device with a known key', await entryOf(a1), a1.signer.publicKey, true],
      ['a vouched device not seen before', await entryOf(a1), null, true],
      ['a listed signing key other than the known one', forged, a1.signer.publicKey, false],
      ['a box key signed by another device', await entryOf(a1, a2.signer), null, false],
      [
        'a box key that is not a point',
        { ...(await entryOf(a1)), box_key: toBase64Url(new Uint8Array(65)) },
        null,
        false,
      ],
      ['a box key replaced after signing', { ...(await entryOf(a1)), box_key: a2.box.pub }, null, false],
      ['a device id with a colon', { ...(await entryOf(a1)), device_id: 'a:1' }, null, false],
      ['missing fields', { device_id: 'a1' }, null, false],
    ];
    for (const [name, entry, known, counted] of cases) {
      const api = fakeApi(() => ({ a: [entry] }));
      const dir = new BoxDirectory({ api, keys: async () => known, now: () => 0 });
      expect((await dir.devices(['a'])).get('a')!.length, name).toBe(counted ? 1 : 0);
    }
  });

  it('answers no devices for a user the service leaves out or lists wrongly', async () => {
    const entry = await entryOf(a1);
    const api = fakeApi(() => ({ a: 'nope', __proto__: [entry] }));
    const dir = new BoxDirectory({ api, keys: async () => null, now: () => 0 });
    const out = await dir.devices(['a', 'b', '__proto__']);
    expect([...out.values()].map((l) => l.length)).toEqual([0, 0, 0]);
  });
});
