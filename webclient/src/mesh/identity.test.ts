import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/errors';
import { fromBase64Url } from '../core/bytes';
import { generateSigningKey } from '../core/ed25519';
import { memoryDatabase } from './database';
import { DEVICE_ID_KEY, loadIdentity, randomDeviceId } from './identity';

function fakeApi(answers: (number | null)[]) {
  const puts: { path: string; body: { public_key: string } }[] = [];
  const put = async (path: string, body: unknown) => {
    puts.push({ path, body: body as { public_key: string } });
    const status = answers.shift() ?? null;
    if (status !== null) throw new ApiError(status, null, `HTTP ${status}`);
    return {};
  };
  return { puts, put };
}

const generateKey = () => generateSigningKey(false);

describe('device identity', () => {
  it('makes a 12-hex-digit device id', () => {
    expect(randomDeviceId()).toMatch(/^[0-9a-f]{12}$/);
  });

  it('keeps the device id and signing key and publishes the 32-byte public key', async () => {
    const db = memoryDatabase();
    const api = fakeApi([]);
    const first = await loadIdentity({ db, put: api.put, generateKey });
    const again = await loadIdentity({ db, put: api.put, generateKey });
    expect(first.registered).toBe(true);
    expect(again.deviceId).toBe(first.deviceId);
    expect(again.signer.publicKey).toEqual(first.signer.publicKey);
    expect(api.puts[0]!.path).toBe(`/api/v1/users/me/keys/${first.deviceId}`);
    expect(fromBase64Url(api.puts[0]!.body.public_key)).toEqual(first.signer.publicKey);
  });

  it.each<[string, (number | null)[], boolean, number]>([
    ['takes a new device id after a 409 and retries once', [409, null], true, 2],
    ['gives up after a second 409', [409, 409], false, 2],
    ['does not retry other errors', [500], false, 1],
  ])('%s', async (_name, answers, registered, putCount) => {
    const db = memoryDatabase();
    await db.setKv(DEVICE_ID_KEY, 'aaaaaaaaaaaa');
    const api = fakeApi(answers);
    const ids = ['bbbbbbbbbbbb', 'cccccccccccc'];
    const id = await loadIdentity({
      db,
      put: api.put,
      generateKey,
      newDeviceId: () => ids.shift()!,
      log: () => undefined,
    });
    expect(id.registered).toBe(registered);
    expect(api.puts.map((p) => p.path.split('/').at(-1))).toEqual(
      ['aaaaaaaaaaaa', 'bbbbbbbbbbbb'].slice(0, putCount),
    );
    const expected = putCount === 2 ? 'bbbbbbbbbbbb' : 'aaaaaaaaaaaa';
    expect(id.deviceId).toBe(expected);
    expect(await db.getKv(DEVICE_ID_KEY)).toBe(expected);
  });
});
