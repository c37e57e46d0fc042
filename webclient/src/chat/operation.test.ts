import { describe, expect, it } from 'vitest';
import { fromUtf8, toBase64Url } from '../core/bytes';
import { generateSigningKey, platformHasEd25519, signerFrom, type Signer } from '../core/ed25519';
import { OPERATION_LABEL } from './labels';
import {
  acceptable,
  cut,
  makeOperation,
  MAX_TEXT,
  OperationError,
  operationRules,
  signingBytes,
  signOperation,
  verifyOperation,
} from './operation';
import type { KeyLookup } from './ports';
import type { Operation } from './types';

const CH = 'chan-1';
const base = (): Operation => ({
  id: 'alice:dev1#3',
  o: 'alice:dev1',
  s: 3,
  ch: CH,
  a: 'alice',
  ts: 1_700_000_000_000,
  k: 'msg',
  m: 'msg-uuid',
  text: 'hi',
});

describe('acceptable', () => {
  const cases: [string, Record<string, unknown> | null, boolean][] = [
    ['a well-formed operation', {}, true],
    ['a legacy origin of another author', { o: 'legacy:d9', id: 'legacy:d9#3' }, true],
    ['unknown fields are fine', { extra: { z: 1 } }, true],
    ['an empty origin', { o: '', id: '#3' }, false],
    [
      'an origin over 120 characters',
      { o: `alice:${'d'.repeat(115)}`, id: `alice:${'d'.repeat(115)}#3` },
      false,
    ],
    ['sequence 0', { s: 0, id: 'alice:dev1#0' }, false],
    ['a fractional sequence', { s: 1.5, id: 'alice:dev1#1.5' }, false],
    ['a sequence given as text', { s: '3' }, false],
    ['an id that does not match', { id: 'alice:dev1#4' }, false],
    ['another channel', { ch: 'chan-2' }, false],
    ['an author that is not text', { a: 7 }, false],
    ["an origin of someone else's device", { a: 'bob' }, false],
    ['an author that is only a prefix of the origin user', { a: 'ali' }, false],
    ['a non-finite time', { ts: Infinity }, false],
    ['a time given as text', { ts: '1' }, false],
    ['a kind that is not text', { k: 1 }, false],
    ['no message id', { m: undefined }, false],
  ];
  it.each(cases)('%s', (_name, patch, ok) => {
    expect(acceptable({ ...base(), ...patch }, CH)).toBe(ok);
  });

  it.each([null, 'op', [base()], 42])('refuses the non-object %j', (v) => {
    expect(acceptable(v, CH)).toBe(false);
  });

  it('accepts exactly 120 characters of origin', () => {
    const o = `alice:${'d'.repeat(114)}`;
    expect(acceptable({ ...base(), o, id: `${o}#3` }, CH)).toBe(true);
  });
});

describe('signing bytes', () => {
  it('are the label line and the canonical operation without device bookkeeping', () => {
    const op = { ...base(), sig: 'x', u: true, local: false, pending: true, z: undefined };
    const text = fromUtf8(signingBytes(op));
    expect(text).toBe(
      `${OPERATION_LABEL}\n{"a":"alice","ch":"chan-1","id":"alice:dev1#3","k":"msg","m":"msg-uuid","o":"alice:dev1","s":3,"text":"hi","ts":1700000000000}`,
    );
  });

  it('cover unknown fields, so they cannot be changed in transit', () => {
    expect(signingBytes({ ...base(), later: 1 })).not.toEqual(signingBytes({ ...base(), later: 2 }));
  });
});

const PLATFORM = await platformHasEd25519();

async function device(usePlatform: boolean): Promise<{ signer: Signer; keys: KeyLookup }> {
  const signer = signerFrom(await generateSigningKey(usePlatform))!;
  return {
    signer,
    keys: async (user, dev) => (user === 'alice' && dev === 'dev1' ? signer.publicKey : null),
  };
}

describe('signatures', () => {
  it.each(PLATFORM ? [false, true] : [false])('round trip (platform key: %s)', async (usePlatform) => {
    const { signer, keys } = await device(usePlatform);
    const op = base();
    op.sig = await operationRules.sign(op, signer);
    expect(await operationRules.verify(op, keys)).toBe('valid');
    // field order and the unsigned flags do not matter
    const reordered = Object.fromEntries(Object.entries({ ...op, u: true }).reverse()) as Operation;
    expect(await verifyOperation(reordered, keys)).toBe('valid');
    expect(await verifyOperation({ ...op, text: 'changed' }, keys)).toBe('invalid');
  });

  it('answers unknown only when the key is missing, invalid for everything else', async () => {
    const { signer, keys } = await device(false);
    const op = base();
    op.sig = await signOperation(op, signer);
    const otherDevice = { ...op, o: 'alice:dev2', id: 'alice:dev2#3' };
    const cases: [string, Operation, KeyLookup, string][] = [
      ['the device key is not published', otherDevice, keys, 'unknown'],
      ['the key lookup failed', op, () => Promise.reject(new Error('offline')), 'unknown'],
      ['another device signed it', { ...otherDevice, sig: op.sig }, async () => signer.publicKey, 'invalid'],
      ['no signature', { ...op, sig: undefined }, keys, 'invalid'],
      ['a signature that is not base64url', { ...op, sig: '!!' }, keys, 'invalid'],
      ['a short signature', { ...op, sig: toBase64Url(new Uint8Array(63)) }, keys, 'invalid'],
      [
        'a legacy origin',
        { ...op, o: 'legacy:dev1', id: 'legacy:dev1#3' },
        async () => signer.publicKey,
        'invalid',
      ],
      [
        'a nested device id',
        { ...op, o: 'alice:dev1:x', id: 'alice:dev1:x#3' },
        async () => signer.publicKey,
        'invalid',
      ],
      ['an empty device id', { ...op, o: 'alice:', id: 'alice:#3' }, async () => signer.publicKey, 'invalid'],
    ];
    for (const [name, candidate, lookup, verdict] of cases)
      expect([name, await verifyOperation(candidate, lookup)]).toEqual([name, verdict]);
  });

  it('asks for the key of the device named by the origin', async () => {
    const { signer } = await device(false);
    const op = { ...base(), o: 'alice:phone', id: 'alice:phone#3' };
    op.sig = await signOperation(op, signer);
    const asked: string[] = [];
    await verifyOperation(op, async (u, d) => (asked.push(`${u}/${d}`), signer.publicKey));
    expect(asked).toEqual(['alice/phone']);
  });
});

describe('making own operations', () => {
  const who = { origin: 'alice:dev1', seq: 7, channel: CH, author: 'alice', ts: 1000 };

  it('builds an acceptable operation within the limits', () => {
    const op = makeOperation(
      'msg',
      {
        m: 'm1',
        text: 'x'.repeat(MAX_TEXT + 10),
        tn: 'n'.repeat(150),
        title: 't'.repeat(250),
        tags: ['a', 'b', 'c', 'd', 'e', 'f'],
        poll: { q: ' Lunch? ', opts: ['yes', 'no'], multi: true },
        fwd: { a: 'a'.repeat(90), n: 'n'.repeat(120), src: 's'.repeat(130), ts: 5 },
      },
      who,
    );
    expect(acceptable(op, CH)).toBe(true);
    expect(op.id).toBe('alice:dev1#7');
    expect(op.text).toHaveLength(8000);
    expect(op.tn).toHaveLength(100);
    expect(op.title).toHaveLength(200);
    expect(op.tags).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(op.poll).toEqual({ q: 'Lunch?', opts: ['yes', 'no'], multi: true });
    expect([op.fwd!.a.length, op.fwd!.n.length, op.fwd!.src!.length]).toEqual([80, 100, 120]);
  });

  it('keeps a vote to ten distinct whole options', () => {
    const op = makeOperation(
      'vote',
      { m: 'm1', opt: [3, 3, -1, 1.5, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11] },
      who,
    );
    expect(op.opt).toEqual([3, 0, 1, 2, 4, 5, 6, 7, 8, 9]);
  });

  it('marks local origins and defaults add to true', () => {
    const op = makeOperation('react', { m: 'm1', emoji: '👍' }, { ...who, origin: 'local:alice:dev1' });
    expect(op.local).toBe(true);
    expect(op.add).toBe(true);
    expect(makeOperation('pin', { m: 'm1', add: false }, who).add).toBe(false);
  });

  it.each([
    ['an empty question', { q: '  ', opts: ['a', 'b'] }],
    ['a question over 300 characters', { q: 'q'.repeat(301), opts: ['a', 'b'] }],
    ['one option', { q: 'q', opts: ['a'] }],
    ['eleven options', { q: 'q', opts: Array.from({ length: 11 }, (_, i) => `o${i}`) }],
    ['an empty option', { q: 'q', opts: ['a', ' '] }],
    ['an option over 100 characters', { q: 'q', opts: ['a', 'b'.repeat(101)] }],
  ])('refuses a poll with %s', (_name, poll) => {
    expect(() => makeOperation('msg', { m: 'm1', poll }, who)).toThrow(OperationError);
  });

  it.each([
    ['a reaction without emoji', 'react', { m: 'm1' }, who],
    ['no message id', 'del', { m: '' }, who],
    ["someone else's origin", 'del', { m: 'm1' }, { ...who, origin: 'bob:dev1' }],
    ['sequence 0', 'del', { m: 'm1' }, { ...who, seq: 0 }],
    ['an unknown kind', 'shout', { m: 'm1' }, who],
  ] as const)('refuses %s', (_name, kind, fields, id) => {
    expect(() => makeOperation(kind as 'del', fields, id)).toThrow(OperationError);
  });

  it('never cuts a character in half', () => {
    expect(cut('ab😀', 3)).toBe('ab');
    expect(cut('ab😀', 4)).toBe('ab😀');
  });
});
