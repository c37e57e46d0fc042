import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fromBase64Url, toBase64Url } from '../../core/bytes';
import { FakeClock } from '../../core/fakeClock';
import type { MailboxSink } from '../ports';
import type { Operation } from '../types';
import { MailboxFetcher, type FetcherDeps } from './fetcher';
import { seal } from './sealedBox';
import type { MailCounter } from './sender';
import { fakeApi, makeDevice, MailService, opOf, type Device } from './testKit';

let a1: Device;
let a2: Device;

beforeAll(async () => {
  [a1, a2] = await Promise.all([makeDevice('alice', 'a1'), makeDevice('alice', 'a2')]);
});

interface Ingested {
  ch: string;
  authors: string[];
  from: string;
  history: boolean;
}

let service: MailService;
let clock: FakeClock;
let ingested: Ingested[];
let known: Set<string>;
let unknown: string[];
let asked: string[];
let counted: Partial<Record<MailCounter, number>>;
let ingestFails: boolean;

function sink(): MailboxSink {
  return {
    knowsChannel: (ch) => known.has(ch),
    async ingest(ch, ops, from, history) {
      if (ingestFails) throw new Error('database closed');
      ingested.push({ ch, authors: ops.map((op) => op.a), from, history });
    },
  };
}

function fetcher(over: Partial<FetcherDeps> = {}): MailboxFetcher {
  return new MailboxFetcher({
    api: service.apiFor('alice'),
    clock,
    me: 'alice',
    device: 'a1',
    privateKey: async () => a1.box.privateKey,
    sink: sink(),
    onUnknownChannel: (ch) => unknown.push(ch),
    onHistoryRequest: async (req) => void asked.push(req),
    count: (name, by) => (counted[name] = (counted[name] ?? 0) + by),
    ...over,
  });
}

const by = (author: string, s: number, ch = 'dm'): Operation => opOf({ user: author, device: 'x' }, ch, s);

beforeEach(() => {
  service = new MailService();
  clock = new FakeClock();
  ingested = [];
  known = new Set(['dm', 'srv']);
  unknown = [];
  asked = [];
  counted = {};
  ingestFails = false;
});

describe('mailbox fetcher', () => {
  it('keeps only operations the sender may carry, ingests them and acknowledges', async () => {
    await service.deliver('bob', a1, {
      v: 1,
      ch: 'dm',
      ops: [by('bob', 1), by('carol', 2), by('corvin', 3)],
    });
    await service.deliver('alice', a1, {
      v: 1,
      ch: 'srv',
      ops: [by('bob', 4, 'srv'), by('alice', 5, 'srv')],
    });
    await service.deliver('bob', a1, { v: 1, ch: 'srv', ops: [by('bob', 6, 'srv')], h: 1 });
    await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('carol', 7), 'junk', null] });
    await fetcher().fetch();
    expect(ingested).toEqual([
      { ch: 'dm', authors: ['bob', 'corvin'], from: 'bob', history: false },
      { ch: 'srv', authors: ['bob', 'alice'], from: 'alice', history: false },
      { ch: 'srv', authors: ['bob'], from: 'bob', history: true },
    ]);
    expect(service.items).toHaveLength(0);
    expect(counted).toEqual({ received: 4, applied: 5, hist: 1 });
  });

  it('counts damaged boxes as bad and still acknowledges them', async () => {
    const v2 = await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('bob', 1)] });
    const bytes = fromBase64Url(v2.blob)!;
    bytes[0] = 2;
    v2.blob = toBase64Url(bytes);
    await service.deliver('bob', a1, { v: 2, ch: 'dm', ops: [] });
    // sealed for another device of the same user
    const elsewhere = await seal(
      { v: 1, ch: 'dm', ops: [] },
      { sender: 'bob', recipient: 'alice', device: 'a2', recipientBoxKey: a2.box.pub },
    );
    service.items.push({
      id: 99,
      channel_id: 'dm',
      from_user: 'bob',
      to_user: 'alice',
      to_dev: 'a1',
      blob: elsewhere,
    });
    // the claimed sender differs from the one sealed into the box
    const claimed = await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('carol', 1)] });
    claimed.from_user = 'carol';
    await fetcher().fetch();
    expect(ingested).toEqual([]);
    expect(service.items).toHaveLength(0);
    expect(counted).toEqual({ bad: 4 });
  });

  it('answers malformed listings without giving up the page', async () => {
    const good = await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('bob', 1)] });
    const acks: unknown[] = [];
    const api = fakeApi((method, _path, body) => {
      if (method === 'POST') return void acks.push(body);
      return {
        items: [{ id: 7, from_user: 'bob', blob: 42 }, { from_user: 'bob', blob: 'x' }, 'junk', good],
      };
    });
    await fetcher({ api }).fetch();
    expect(acks).toEqual([{ ids: [7, good.id] }]);
    expect(counted).toMatchObject({ bad: 3, applied: 1 });
  });

  it('leaves a box of an unknown channel at the service and asks for a reload once', async () => {
    await service.deliver('bob', a1, { v: 1, ch: 'newdm', ops: [by('bob', 1, 'newdm')] });
    await service.deliver('bob', a1, { v: 1, ch: 'newdm', ops: [by('bob', 2, 'newdm')] });
    await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('bob', 3)] });
    await fetcher().fetch();
    expect(unknown).toEqual(['newdm']);
    expect(service.items.map((i) => i.to_dev)).toEqual(['a1', 'a1']);
    known.add('newdm');
    await fetcher().fetch();
    expect(service.items).toHaveLength(0);
    expect(ingested.map((i) => i.ch)).toEqual(['dm', 'newdm', 'newdm']);
  });

  it('leaves a box unacknowledged when the engine cannot take it', async () => {
    await service.deliver('bob', a1, { v: 1, ch: 'dm', ops: [by('bob', 1)] });
    ingestFails = true;
    await fetcher().fetch();
    expect(service.items).toHaveLength(1);
  });

  it('passes history requests of own devices on, and of nobody else', async () => {
    await service.deliver('alice', a1, { v: 1, ch: '__hist_req', ops: [], req: 'a2' });
    await service.deliver('alice', a1, { v: 1, ch: '__hist_req', ops: [], req: 'a1' });
    await service.deliver('bob', a1, { v: 1, ch: '__hist_req', ops: [], req: 'b1' });
    await fetcher().fetch();
    expect(asked).toEqual(['a2']);
    expect(service.items).toHaveLength(0);
    expect(ingested).toEqual([]);
  });

  it('reads at most ten pages while the service says there is more', async () => {
    const box = await seal(
      { v: 1, ch: 'dm', ops: [by('bob', 1)] },
      { sender: 'bob', recipient: 'alice', device: 'a1', recipientBoxKey: a1.box.pub },
    );
    let id = 0;
    const api = fakeApi((method) =>
      method === 'GET' ? { items: [{ id: ++id, from_user: 'bob', blob: box }], more: true } : undefined,
    );
    await fetcher({ api }).fetch();
    const gets = api.calls.filter((c) => c.method === 'GET');
    expect(gets).toHaveLength(10);
    expect(gets[0]!.path).toBe('/api/v1/mailbox?dev=a1&limit=200');
    expect(api.calls.filter((c) => c.method === 'POST')).toHaveLength(10);
  });

  it('runs one fetch at a time and one more for any number of asks during it', async () => {
    const answers: Array<(v: unknown) => void> = [];
    let onGet = () => {};
    const api = fakeApi((method) =>
      method === 'GET'
        ? new Promise((resolve) => {
            answers.push(resolve);
            onGet();
          })
        : undefined,
    );
    const requested = (n: number) =>
      new Promise<void>((resolve) => {
        const check = () => (answers.length >= n ? resolve() : (onGet = check));
        check();
      });
    const f = fetcher({ api });
    const first = f.fetch();
    await requested(1);
    void f.fetch();
    void f.fetch();
    const last = f.fetch();
    answers[0]!({ items: [], more: false });
    await requested(2);
    answers[1]!({ items: [], more: false });
    await Promise.all([first, last]);
    expect(answers).toHaveLength(2);
    const again = f.fetch();
    await requested(3);
    answers[2]!(Promise.reject(new Error('offline')));
    await expect(again).resolves.toBeUndefined();
  });

  it('fetches every minute after start until disposed', async () => {
    const api = service.apiFor('alice');
    const f = fetcher({ api });
    await f.start();
    clock.advance(60_000);
    await f.settled();
    clock.advance(60_000);
    await f.settled();
    expect(api.calls.filter((c) => c.method === 'GET')).toHaveLength(3);
    f.dispose();
    expect(clock.pending).toBe(0);
  });
});
