import { describe, expect, it, vi } from 'vitest';
import { FakeClock } from '../../core/fakeClock';
import { memoryStore } from '../../core/storage';
import { GRANT_KEY, GrantKeeper, grantIsFresh, updateHeaders, type UpdateGrant } from './grant';
import { NOTIFIED_KEY, notificationBody, notificationTitle } from './notes';
import { shellUpdater, PROGRESS_EVENT, type ShellLike } from './adapter';
import { progressOf, UpdateModel, type ProgressEvent, type UpdateOffer } from './updateModel';

const MIN = 60_000;
const HOUR = 60 * MIN;

function grant(expMs: number, fetched: number, channel: 'stable' | 'insider' = 'stable'): UpdateGrant {
  return { token: 'tok', channel, exp: Math.floor(expMs / 1000), fetched };
}

describe('update-channel grant', () => {
  it('is reused only while it lasts over 48 h and is under 30 min old', () => {
    const now = 1_000 * HOUR;
    const cases: [string, UpdateGrant | null, boolean][] = [
      ['fresh', grant(now + 72 * HOUR, now - 5 * MIN), true],
      ['fetched 30 min ago', grant(now + 72 * HOUR, now - 30 * MIN), false],
      ['runs out within 48 h', grant(now + 47 * HOUR, now - MIN), false],
      ['none', null, false],
    ];
    for (const [name, g, fresh] of cases) expect(grantIsFresh(g, now), name).toBe(fresh);
  });

  it('is fetched when signed in, kept, refreshed when stale, and dropped on sign-out', async () => {
    let now = 1_000 * HOUR;
    const storage = memoryStore();
    const fetchGrant = vi.fn(async () => ({
      token: `t${fetchGrant.mock.calls.length}`,
      channel: 'insider',
      exp: now / 1000 + 7 * 24 * 3600,
    }));
    const keeper = new GrantKeeper(storage, fetchGrant, () => now);

    expect(await keeper.ensure(false)).toBeNull();
    expect(fetchGrant).not.toHaveBeenCalled();

    const first = await keeper.ensure(true);
    expect(first?.channel).toBe('insider');
    expect(JSON.parse(storage.getItem(GRANT_KEY)!)).toMatchObject({ token: 't1', fetched: now });
    now += 10 * MIN;
    expect((await keeper.ensure(true))?.token).toBe('t1');
    expect(fetchGrant).toHaveBeenCalledTimes(1);
    now += 25 * MIN;
    expect((await keeper.ensure(true))?.token).toBe('t2');

    // A failing service leaves the kept, unexpired grant in use; a malformed answer is not stored.
    now += 31 * MIN;
    fetchGrant.mockRejectedValueOnce(new Error('offline'));
    expect((await keeper.ensure(true))?.token).toBe('t2');
    fetchGrant.mockResolvedValueOnce({ token: 'x', channel: 'beta', exp: 1 });
    expect((await keeper.ensure(true))?.token).toBe('t2');

    keeper.drop();
    expect(storage.getItem(GRANT_KEY)).toBeNull();
  });

  it('sends the three headers only with a grant', () => {
    expect(updateHeaders(null)).toEqual({});
    expect(updateHeaders(grant(0, 0, 'insider'))).toEqual({
      'X-Update-Token': 'tok',
      'X-CT-Channel': 'insider',
      Authorization: 'Bearer tok',
    });
  });
});

describe('update notification text', () => {
  it.each([
    [
      '- Faster voice\n\n* Fixes for calls\n• New themes\n- Fourth line',
      'Faster voice · Fixes for calls · New themes',
    ],
    ['1. One\r\n2) Two', 'One · Two'],
    ['  plain line  ', 'plain line'],
    ['', 'Откройте Corvin Tide, чтобы обновиться'],
    ['-\n  \n*', 'Откройте Corvin Tide, чтобы обновиться'],
  ])('%j -> %j', (notes, body) => {
    expect(notificationBody(notes)).toBe(body);
  });

  it('names the version in the title', () => {
    expect(notificationTitle('1.0.20')).toBe('Corvin Tide: доступна новая версия 1.0.20');
  });
});

const OFFER: UpdateOffer = { rid: 3, version: '1.0.20', notes: '- Faster voice' };

function setup(opts: { offer?: UpdateOffer | null; signedIn?: boolean } = {}) {
  const clock = new FakeClock();
  const now = () => clock.now;
  const storage = memoryStore();
  const fetchGrant = vi.fn(async () => ({
    token: 'g',
    channel: 'stable',
    exp: (clock.now + 100 * HOUR) / 1000,
  }));
  const grants = new GrantKeeper(storage, fetchGrant, now);
  let install: ((onEvent: (e: ProgressEvent) => void) => Promise<void>) | null = null;
  const updater = {
    check: vi.fn(async (_headers: Record<string, string>) => (opts.offer === undefined ? OFFER : opts.offer)),
    downloadAndInstall: vi.fn(
      (_rid: number, _h: Record<string, string>, onEvent: (e: ProgressEvent) => void) =>
        install ? install(onEvent) : Promise.resolve(),
    ),
    relaunch: vi.fn(async () => undefined),
  };
  const notify = vi.fn();
  const model = new UpdateModel({
    updater,
    grants,
    signedIn: () => opts.signedIn ?? true,
    storage,
    notify,
    clock,
    now,
  });
  return {
    clock,
    storage,
    updater,
    notify,
    model,
    fetchGrant,
    setInstall: (f: typeof install) => (install = f),
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('update check schedule', () => {
  it('checks 4 s after start, then every 30 minutes', async () => {
    const t = setup({ offer: null });
    t.model.start();
    t.clock.advance(3_999);
    expect(t.updater.check).not.toHaveBeenCalled();
    t.clock.advance(1);
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(1);
    t.clock.advance(30 * MIN - 1);
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(1);
    t.clock.advance(1);
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(2);
    t.model.dispose();
    t.clock.advance(2 * HOUR);
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(2);
  });

  it('checks on focus only when the last check is over 10 minutes old', async () => {
    const t = setup({ offer: null });
    t.model.start();
    t.model.focused(); // before the first check: nothing
    t.clock.advance(4_000);
    await settle();
    t.clock.advance(10 * MIN);
    t.model.focused();
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(1);
    t.clock.advance(1);
    t.model.focused();
    await settle();
    expect(t.updater.check).toHaveBeenCalledTimes(2);
  });

  it('sends the grant headers when signed in and none when signed out', async () => {
    const signedIn = setup({ offer: null });
    await signedIn.model.check();
    expect(signedIn.updater.check).toHaveBeenLastCalledWith({
      'X-Update-Token': 'g',
      'X-CT-Channel': 'stable',
      Authorization: 'Bearer g',
    });
    const signedOut = setup({ offer: null, signedIn: false });
    await signedOut.model.check();
    expect(signedOut.updater.check).toHaveBeenLastCalledWith({});
    expect(signedOut.fetchGrant).not.toHaveBeenCalled();
  });
});

describe('update banner', () => {
  it('offers the update and announces each version once', async () => {
    const t = setup();
    await t.model.check();
    expect(t.model.snapshot).toMatchObject({ phase: 'available', offer: OFFER });
    expect(t.notify).toHaveBeenCalledWith('Corvin Tide: доступна новая версия 1.0.20', 'Faster voice');
    expect(t.storage.getItem(NOTIFIED_KEY)).toBe('1.0.20');
    await t.model.check();
    expect(t.notify).toHaveBeenCalledTimes(1);
  });

  it('goes through downloading with progress, installing and relaunch', async () => {
    const t = setup();
    await t.model.check();
    const seen: string[] = [];
    t.model.subscribe(() => {
      const s = t.model.snapshot;
      seen.push(`${s.phase}:${progressOf(s) ?? '-'}`);
    });
    t.setInstall(async (onEvent) => {
      onEvent({ event: 'Started', data: { contentLength: 400 } });
      onEvent({ event: 'Progress', data: { chunkLength: 100 } });
      onEvent({ event: 'Progress', data: { chunkLength: 300 } });
      onEvent({ event: 'Finished' });
    });
    await t.model.install();
    expect(t.updater.downloadAndInstall).toHaveBeenCalledWith(
      3,
      expect.objectContaining({ 'X-Update-Token': 'g' }),
      expect.any(Function),
    );
    expect(seen).toEqual([
      'downloading:-',
      'downloading:0',
      'downloading:0.25',
      'downloading:1',
      'installing:1',
      'relaunching:1',
    ]);
    expect(t.updater.relaunch).toHaveBeenCalledTimes(1);
  });

  it('shows the host error, does not relaunch, and can try again', async () => {
    const t = setup();
    await t.model.check();
    t.setInstall(() => Promise.reject('Подпись обновления не сходится'));
    await t.model.install();
    expect(t.model.snapshot).toMatchObject({ phase: 'error', error: 'Подпись обновления не сходится' });
    expect(t.updater.relaunch).not.toHaveBeenCalled();
    // A scheduled check during an install does not interfere; after the error a retry is possible.
    t.setInstall(async () => undefined);
    await t.model.install();
    expect(t.model.snapshot.phase).toBe('relaunching');
  });

  it('does not check while installing', async () => {
    const t = setup();
    await t.model.check();
    let finish: () => void = () => undefined;
    t.setInstall(() => new Promise<void>((r) => (finish = r)));
    const installing = t.model.install();
    await settle();
    await t.model.check();
    expect(t.updater.check).toHaveBeenCalledTimes(1);
    finish();
    await installing;
  });
});

describe('shell updater adapter', () => {
  it('passes progress events of its own call only and stops listening after', async () => {
    let handler: ((p: unknown) => void) | null = null;
    const unlisten = vi.fn();
    const shell = {
      shell: vi.fn(async (op: string, args?: Record<string, unknown>) => {
        if (op === 'updater:check') return { rid: 5, version: '2.0.0', body: 'n', currentVersion: '1.0.19' };
        const id = args?.id;
        handler?.({ id: 999, event: 'Progress', data: { chunkLength: 7 } });
        handler?.({ id, event: 'Progress', data: { chunkLength: 3 } });
        return null;
      }),
      listen: vi.fn(async (event: string, h: (p: unknown) => void) => {
        expect(event).toBe(PROGRESS_EVENT);
        handler = h;
        return unlisten;
      }),
      relaunch: vi.fn(async () => undefined),
    };
    const port = shellUpdater(shell as unknown as ShellLike);
    expect(await port.check({ A: 'b' })).toEqual({ rid: 5, version: '2.0.0', notes: 'n', date: undefined });
    expect(shell.shell).toHaveBeenCalledWith('updater:check', { headers: { A: 'b' } });
    const events: ProgressEvent[] = [];
    await port.downloadAndInstall(5, {}, (e) => events.push(e));
    expect(events).toEqual([expect.objectContaining({ event: 'Progress', data: { chunkLength: 3 } })]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
