import { describe, expect, it, vi } from 'vitest';
import { bytesEqual, sha256Hex } from '../../core/bytes';
import { FakeClock } from '../../core/fakeClock';
import type { FileProgress } from '../ports';
import type { Attachment } from '../types';
import { FakeNet, testFiles, type FakeChannel } from './fakes';
import {
  ANSWER_TIMEOUT_MS,
  CHUNK_BYTES,
  DRAIN_WAIT_MS,
  FETCH_FAILED,
  NO_DIRECT_PEERS,
  NOBODY_HAS_IT,
  OPEN_TIMEOUT_MS,
} from './peerTransfer';
import { until } from '../../core/until';

const KiB = 1024;
const MiB = 1024 * KiB;

function pattern(size: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i++) out[i] = (i * 31 + (i >> 8)) & 0xff;
  return out;
}

/** Members on one fake mesh sharing one clock; `holder` ids get a copy of `bytes`. */
async function world(bytes: Uint8Array<ArrayBuffer>, direct: Record<string, string[]>, holders: string[]) {
  const clock = new FakeClock();
  const net = new FakeNet();
  const members = Object.fromEntries(
    Object.keys(direct).map((id) => [id, testFiles({ clock, mesh: net.meshFor(id) })]),
  );
  for (const [id, peers] of Object.entries(direct)) net.add(id, members[id]!.files, peers);
  let att: Attachment | null = null;
  for (const id of holders) att = await members[id]!.files.add(new File([bytes], 'clip.bin'), true);
  att ??= {
    id: await sha256Hex(bytes),
    hash: await sha256Hex(bytes),
    filename: 'clip.bin',
    content_type: 'application/octet-stream',
    size_bytes: bytes.byteLength,
    url: 'p2p:x',
  };
  return { clock, net, members, att };
}

/** A peer driven by the test: it records requests and does what it is told with them. */
function rogue(net: FakeNet, id: string, direct: string[]) {
  const requests: { from: string; rid: string; hash: string }[] = [];
  const channels: FakeChannel[] = [];
  net.add(
    id,
    {
      handleMessage: (from, msg) => {
        if (msg.t === 'file_req') requests.push({ from, rid: String(msg.rid), hash: String(msg.hash) });
      },
      handleChannel: (_from, ch) => channels.push(ch as unknown as FakeChannel),
    },
    direct,
  );
  const mesh = net.meshFor(id);
  return {
    requests,
    channels,
    mesh,
    answer: (to: string, rid: string, ok: boolean) => mesh.sendTo(to, { t: 'file_res', rid, ok }),
    /** Opens "f:<rid>" towards `to` and waits until it is open. */
    async open(to: string, rid: string): Promise<FakeChannel> {
      const ch = mesh.openFileChannel(to, `f:${rid}`) as unknown as FakeChannel;
      await until(() => expect(ch.readyState).not.toBe('connecting'));
      return ch;
    },
  };
}

describe('fetching from a peer', () => {
  it('moves a file of many chunks in 16 KiB messages and stores it byte for byte', async () => {
    const bytes = pattern(2 * MiB + 12_345);
    const { net, members, att } = await world(bytes, { A: ['B'], B: ['A'] }, ['B']);
    const progress: FileProgress[] = [];
    const record = await members.A!.files.fetch(att, (p) => progress.push(p));

    expect(bytesEqual(new Uint8Array(await record.blob.arrayBuffer()), bytes)).toBe(true);
    expect(await members.A!.files.store.get(att.hash)).toMatchObject({ own: false, size: bytes.byteLength });
    const sent = net.opened[0]!.sent;
    expect(sent.at(-1)).toBe('end');
    expect(sent.slice(0, -1).every((n) => typeof n === 'number' && n <= CHUNK_BYTES)).toBe(true);
    expect(sent).toHaveLength(Math.ceil(bytes.byteLength / CHUNK_BYTES) + 1);
    // The clock stood still during the transfer: one progress report, below 100 %.
    expect(progress).toEqual([{ fraction: CHUNK_BYTES / bytes.byteLength }]);
    expect(members.A!.states.get(att.hash)).toEqual({ fraction: 1 });
    expect(net.opened[0]!.readyState).toBe('closed');
  });

  it('pauses while more than 1 MiB is buffered, until it drains below 256 KiB or 5 s pass', async () => {
    const bytes = pattern(3 * MiB);
    const { net, members, att, clock } = await world(bytes, { A: ['B'], B: ['A'] }, ['B']);
    net.autoPump = false;
    const fetched = members.A!.files.fetch(att);
    await until(() => expect(net.opened[0]?.queue.length).toBeGreaterThan(0));
    const ch = net.opened[0]!;
    const full = Math.floor(MiB / CHUNK_BYTES) + 1; // the first chunk that goes over 1 MiB
    await until(() => expect(ch.sent).toHaveLength(full));
    expect(clock.pending).toBeGreaterThan(0); // the 5 s drain wait

    ch.pump(ch.bufferedAmount - 300 * KiB); // still above the low mark: stays paused
    expect(ch.sent).toHaveLength(full);
    ch.pump(ch.bufferedAmount - 256 * KiB); // reaches the low mark
    await until(() => expect(ch.sent.length).toBeGreaterThan(full));
    const resumed = ch.sent.length;
    await until(() => expect(ch.bufferedAmount).toBeGreaterThan(MiB));

    clock.advance(DRAIN_WAIT_MS); // nothing drained, but the wait is over
    await until(() => expect(ch.sent.length).toBeGreaterThan(resumed));

    ch.autoPump = true;
    ch.pump();
    const record = await fetched;
    expect(bytesEqual(new Uint8Array(await record.blob.arrayBuffer()), bytes)).toBe(true);
  });

  it('reports progress at most every 150 ms and never 100 % before the file is stored', async () => {
    const bytes = pattern(4 * CHUNK_BYTES);
    const { net, members, att, clock } = await world(bytes, { A: ['B'], B: ['A'] }, ['B']);
    net.autoPump = false;
    const progress: number[] = [];
    const fetched = members.A!.files.fetch(att, (p) => progress.push(p.fraction));
    await until(() => expect(net.opened[0]?.sent.at(-1)).toBe('end'));
    const ch = net.opened[0]!;
    ch.pump(CHUNK_BYTES); // 25 %, reported
    clock.advance(149);
    ch.pump(CHUNK_BYTES); // 50 %, too soon
    clock.advance(1);
    ch.pump(CHUNK_BYTES); // 75 %, reported
    clock.advance(150);
    ch.pump(CHUNK_BYTES); // all bytes, but not stored yet
    expect(progress).toEqual([0.25, 0.75, 0.99]);
    ch.pump();
    await fetched;
    expect(members.A!.states.get(att.hash)).toEqual({ fraction: 1 });
  });

  it('asks known holders first and the next peer after 6 s without an answer', async () => {
    const bytes = pattern(1000);
    const { net, members, att, clock } = await world(bytes, { A: ['C', 'B'], C: ['A'] }, ['C']);
    const silent = rogue(net, 'B', ['A']);
    const fetched = members.A!.files.fetch(att, undefined, ['B']);
    await until(() => expect(silent.requests).toHaveLength(1));
    expect(net.requests('C')).toHaveLength(0);
    clock.advance(ANSWER_TIMEOUT_MS - 1);
    expect(net.requests('C')).toHaveLength(0);
    clock.advance(1);
    expect(bytesEqual(new Uint8Array(await (await fetched).blob.arrayBuffer()), bytes)).toBe(true);
    expect(silent.requests[0]!.rid).toMatch(/^[0-9a-z]{10}$/);
    expect(net.requests().map((r) => r.to)).toEqual(['B', 'C']);
  });

  it('gives up on a peer that said yes but never delivered after 30 s + size/100 ms', async () => {
    const bytes = pattern(200_000);
    const { net, members, att, clock } = await world(bytes, { A: ['B'] }, []);
    const lazy = rogue(net, 'B', ['A']);
    const fetched = members.A!.files.fetch(att);
    const failed = vi.fn();
    fetched.catch(failed);
    await until(() => expect(lazy.requests).toHaveLength(1));
    lazy.answer('A', lazy.requests[0]!.rid, true);
    await until(() => expect(net.answers('A')).toHaveLength(1));
    clock.advance(30_000 + 2000 - 1);
    await Promise.resolve();
    expect(failed).not.toHaveBeenCalled();
    clock.advance(1);
    await expect(fetched).rejects.toThrow(FETCH_FAILED);
    expect(members.A!.states.get(att.hash)).toEqual({ fraction: 0, error: FETCH_FAILED });
  });

  it('accepts the channel only from the peer it asked', async () => {
    const bytes = pattern(40_000);
    const { net, members, att } = await world(bytes, { A: ['B', 'C'] }, []);
    const asked = rogue(net, 'B', ['A']);
    const intruder = rogue(net, 'C', ['A']);
    const fetched = members.A!.files.fetch(att);
    await until(() => expect(asked.requests).toHaveLength(1));
    const { rid } = asked.requests[0]!;

    const wrong = await intruder.open('A', rid);
    expect(wrong.readyState).toBe('closed');
    intruder.answer('A', rid, false); // not the one asked: ignored

    const right = await asked.open('A', rid);
    expect(right.readyState).toBe('open');
    right.send(bytes.subarray(0, 30_000));
    right.send(bytes.subarray(30_000));
    right.send('end');
    expect(bytesEqual(new Uint8Array(await (await fetched).blob.arrayBuffer()), bytes)).toBe(true);
  });

  it.each([
    ['more than size + 16 KiB', (b: Uint8Array) => [b, new Uint8Array(CHUNK_BYTES + 1)], true],
    ['the right size with other bytes', (b: Uint8Array) => [b.map((x) => x ^ 1), 'end'], false],
    ['too few bytes', (b: Uint8Array) => [b.subarray(1), 'end'], false],
    ['a close before "end"', (b: Uint8Array) => [b, 'close'], false],
  ])('refuses a peer that sends %s', async (_name, script, overrun) => {
    const bytes = pattern(5000);
    const { net, members, att } = await world(bytes, { A: ['B'] }, []);
    const bad = rogue(net, 'B', ['A']);
    const fetched = members.A!.files.fetch(att);
    await until(() => expect(bad.requests).toHaveLength(1));
    const ch = await bad.open('A', bad.requests[0]!.rid);
    for (const step of script(bytes)) {
      if (step === 'close') ch.close();
      else ch.send(step);
    }
    await expect(fetched).rejects.toThrow(FETCH_FAILED);
    expect(await members.A!.files.store.get(att.hash)).toBeUndefined();
    if (overrun) expect(ch.readyState).toBe('closed');
  });

  it('tells apart nobody having the file and nobody being directly connected', async () => {
    const bytes = pattern(10);
    const some = await world(bytes, { A: ['B', 'C'], B: ['A'], C: ['A'] }, []);
    await expect(some.members.A!.files.fetch(some.att)).rejects.toThrow(NOBODY_HAS_IT);
    expect(some.net.requests().map((r) => r.to)).toEqual(['B', 'C']);

    const none = await world(bytes, { A: [] }, []);
    await expect(none.members.A!.files.fetch(none.att)).rejects.toThrow(NO_DIRECT_PEERS);
  });
});

describe('serving a file', () => {
  async function holder() {
    const bytes = pattern(3000);
    const { net, members, att, clock } = await world(bytes, { B: ['A'] }, ['B']);
    const asker = rogue(net, 'A', ['B']);
    let n = 0;
    /** Sends a request and answers what came back (undefined when nothing did). */
    const ask = async (hash: unknown, rid: unknown) => {
      asker.mesh.sendTo('B', { t: 'file_req', hash, rid });
      // A request with a fresh rid for a file nobody has is always answered; it comes after ours.
      const marker = `m${n++}`;
      asker.mesh.sendTo('B', { t: 'file_req', hash: '0'.repeat(64), rid: marker });
      await until(() => expect(net.answers('A').some((a) => a.msg.rid === marker)).toBe(true));
      return net.answers('A').find((a) => a.msg.rid === rid)?.msg.ok;
    };
    return { net, att, clock, ask, asker, members };
  }

  it.each([
    ['a hash of 63 digits', false, (h: string) => h.slice(1), 'r1'],
    ['a hash that is not hex', false, (h: string) => h.slice(1) + 'g', 'r1'],
    ['a hash that is not text', false, () => 42, 'r1'],
    ['a file it does not have', false, () => 'e'.repeat(64), 'r1'],
    ['a rid of 17 characters', undefined, (h: string) => h, 'r'.repeat(17)],
    ['a rid that is not text', undefined, (h: string) => h, 7],
    ['a rid of 16 characters for a file it has', true, (h: string) => h, 'r'.repeat(16)],
    ['an upper-case hash of a file it has', true, (h: string) => h.toUpperCase(), 'r1'],
  ])('answers %s with ok %s', async (_name, ok, hash, rid) => {
    const { ask, att, net } = await holder();
    expect(await ask(hash(att.hash), rid)).toBe(ok);
    expect(net.opened).toHaveLength(ok ? 1 : 0);
  });

  it('runs at most three uploads; a channel that does not open within 15 s frees its slot', async () => {
    const { ask, att, net, clock } = await holder();
    net.channelsOpen = false;
    for (const rid of ['u1', 'u2', 'u3']) expect(await ask(att.hash, rid)).toBe(true);
    expect(await ask(att.hash, 'u4')).toBe(false);
    expect(net.opened).toHaveLength(3);
    clock.advance(OPEN_TIMEOUT_MS);
    await until(() => expect(net.opened.every((c) => c.readyState === 'closed')).toBe(true));
    expect(await ask(att.hash, 'u5')).toBe(true);
  });

  it('stops sending when signed out', async () => {
    const { ask, att, net, members } = await holder();
    net.autoPump = false;
    expect(await ask(att.hash, 'r1')).toBe(true);
    await until(() => expect(net.opened[0]?.readyState).toBe('open'));
    members.B!.files.dispose();
    expect(net.opened[0]!.readyState).toBe('closed');
  });
});
