import { describe, expect, it } from 'vitest';
import { toBase64Url } from '../core/bytes';
import { createKeyDirectory, MISS_REFETCH_MS } from './keyDirectory';

const key = (fill: number) => new Uint8Array(32).fill(fill);

function directory(answers: Record<string, unknown>) {
  const clock = { now: 0 };
  const gets: string[] = [];
  const dir = createKeyDirectory({
    get: async (path) => {
      gets.push(path);
      if (!(path in answers)) throw new Error('404');
      return answers[path];
    },
    now: () => clock.now,
    log: () => undefined,
  });
  return { dir, gets, clock };
}

describe('key directory', () => {
  it('fetches a user once, keeps valid keys and re-fetches a miss at most every 5 s', async () => {
    const { dir, gets, clock } = directory({
      '/api/v1/users/u1/keys': [
        { device_id: 'd1', public_key: toBase64Url(key(1)) },
        { device_id: 'short', public_key: toBase64Url(new Uint8Array(31)) },
        { public_key: toBase64Url(key(2)) },
      ],
    });
    const [a, b] = await Promise.all([dir.keyFor('u1', 'd1'), dir.keyFor('u1', 'd1')]);
    expect(a).toEqual(key(1));
    expect(b).toEqual(key(1));
    expect(await dir.keyFor('u1', 'short')).toBeNull();
    clock.now += MISS_REFETCH_MS - 1;
    expect(await dir.keyFor('u1', 'd9')).toBeNull();
    expect(await dir.keyFor('u1', 'd1')).toEqual(key(1));
    expect(gets).toHaveLength(1);
    clock.now += 1;
    expect(await dir.keyFor('u1', 'd9')).toBeNull();
    expect(gets).toHaveLength(2);
  });

  it('tells listeners about keys learned by fetching and from snapshots, not about repeats', async () => {
    const { dir } = directory({
      '/api/v1/users/u1/keys': [{ device_id: 'd1', public_key: toBase64Url(key(1)) }],
    });
    const told: string[] = [];
    const stop = dir.subscribe((u) => told.push(u));
    await dir.keyFor('u1', 'd1');
    dir.remember('u2', 'd2', key(2));
    dir.remember('u2', 'd2', key(2));
    expect(await dir.keyFor('u2', 'd2')).toEqual(key(2));
    stop();
    dir.remember('u3', 'd3', key(3));
    expect(told).toEqual(['u1', 'u2']);
  });

  it('uses the relay key for integration senders on device "relay" only', async () => {
    const { dir, gets, clock } = directory({ '/api/v1/relay-key': { public_key: toBase64Url(key(9)) } });
    expect(await dir.keyFor('wh:1', 'relay')).toEqual(key(9));
    expect(await dir.keyFor('bot:2', 'relay')).toEqual(key(9));
    expect(await dir.keyFor('u1', 'relay')).toBeNull();
    expect(gets).toEqual(['/api/v1/relay-key', '/api/v1/users/u1/keys']);
    clock.now += 60_000;
    await dir.keyFor('wh:1', 'relay');
    expect(gets).toHaveLength(2);
  });

  it('throttles a missing relay key like any other miss', async () => {
    const { dir, gets, clock } = directory({});
    expect(await dir.relayKey()).toBeNull();
    expect(await dir.relayKey()).toBeNull();
    clock.now += MISS_REFETCH_MS;
    await dir.relayKey();
    expect(gets).toEqual(['/api/v1/relay-key', '/api/v1/relay-key']);
  });
});
