import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseTurnAnswer, refreshAfterMs, RelayList, validityMs } from './relayList';

describe('relay answer', () => {
  it('keeps only turn and turns URLs and drops malformed entries', () => {
    const { servers, ttl } = parseTurnAnswer(
      {
        ice_servers: [
          {
            urls: ['stun:a:3478', 'turn:a:3478?transport=udp', 'turns:a:443'],
            username: 'u',
            credential: 'c',
          },
          { urls: 'stun:only' },
          { urls: 'turn:b' },
          null,
          { urls: [1, 2] },
          'x',
        ],
        ttl: 30,
      },
      (u) => u.replace('turn:b', 'turn:b2'),
    );
    expect(servers).toEqual([
      { urls: ['turn:a:3478?transport=udp', 'turns:a:443'], username: 'u', credential: 'c' },
      { urls: ['turn:b2'] },
    ]);
    expect(ttl).toBe(30);
  });

  it.each([null, 'x', {}, { ice_servers: 'x', ttl: 'y' }])('tolerates %o', (body) => {
    expect(parseTurnAnswer(body)).toEqual({ servers: [], ttl: 0 });
  });

  it.each([
    [30, 60_000, 60_000],
    [0, 60_000, 60_000],
    [86_400, 86_400_000, 43_200_000],
    [150, 150_000, 75_000],
  ])('ttl %i: valid %i ms, refresh after %i ms', (ttl, valid, refresh) => {
    expect(validityMs(ttl)).toBe(valid);
    expect(refreshAfterMs(ttl)).toBe(refresh);
  });
});

describe('relay list cache', () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  const answer = (ttl: number, host = 'a') => ({ ice_servers: [{ urls: `turn:${host}:3478` }], ttl });

  it('a ttl of 30 keeps the list 60 s and refreshes it after 60 s', async () => {
    const get = vi.fn().mockResolvedValueOnce(answer(30, 'a')).mockResolvedValueOnce(answer(30, 'b'));
    const list = new RelayList({ get });
    await list.refresh();
    expect(list.current()[0]!.urls).toEqual(['turn:a:3478']);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(get).toHaveBeenCalledTimes(1);
    expect(list.hasValid()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(get).toHaveBeenCalledTimes(2);
    expect(list.current()[0]!.urls).toEqual(['turn:b:3478']);
    list.dispose();
  });

  it('an expired list counts as empty and a failed request keeps the previous list', async () => {
    const get = vi.fn().mockResolvedValueOnce(answer(60)).mockRejectedValue(new Error('down'));
    const list = new RelayList({ get });
    await list.refresh();
    await vi.advanceTimersByTimeAsync(60_000); // background refresh fails
    expect(get).toHaveBeenCalledTimes(2);
    expect(list.current()).toEqual([]); // expired meanwhile
    list.dispose();
  });

  it('does not repeat a running request and reuses a list with more than 10 minutes left', async () => {
    const pending: ((v: unknown) => void)[] = [];
    const get = vi.fn().mockImplementation(() => new Promise((r) => pending.push(r)));
    const list = new RelayList({ get });
    const a = list.refresh();
    const b = list.refresh(true);
    expect(get).toHaveBeenCalledTimes(1);
    pending[0]!(answer(3600));
    await Promise.all([a, b]);
    await list.refresh();
    expect(get).toHaveBeenCalledTimes(1);
    const forced = list.refresh(true);
    expect(get).toHaveBeenCalledTimes(2);
    pending[1]!(answer(600));
    await forced;
    // exactly ten minutes left is not more than ten minutes: a plain refresh asks again
    void list.refresh();
    expect(get).toHaveBeenCalledTimes(3);
    pending[2]!(answer(600));
    list.dispose();
  });

  it('waitFor gives up after its limit', async () => {
    const get = vi.fn().mockImplementation(() => new Promise(() => {}));
    const list = new RelayList({ get });
    let done = false;
    void list.waitFor(2500).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2499);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    list.dispose();
  });
});
