import { describe, expect, it } from 'vitest';
import { ed25519 } from '@noble/curves/ed25519.js';
import { verifySoftware } from './ed25519';
import {
  createVerifyPool,
  type VerifyEndpoint,
  type VerifyJob,
  type VerifyRequest,
  type VerifyResponse,
} from './verifyPool';

const secret = ed25519.utils.randomSecretKey();
const publicKey = ed25519.getPublicKey(secret);
function jobs(n: number, badAt: number[] = []): VerifyJob[] {
  return Array.from({ length: n }, (_, i) => {
    const message = new TextEncoder().encode(`operation ${i}`);
    const signature = ed25519.sign(message, secret);
    if (badAt.includes(i)) signature[5] = signature[5]! ^ 1;
    return { publicKey, message, signature };
  });
}

/** A worker in the same thread: answers each request on a later task, as a real one would. */
class FakeWorker implements VerifyEndpoint {
  onmessage: ((ev: MessageEvent<VerifyResponse>) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  readonly requests: VerifyRequest[] = [];
  terminated = false;
  answer: (req: VerifyRequest) => VerifyResponse | 'crash' | 'silent' = (req) => ({
    id: req.id,
    ok: Uint8Array.from(req.jobs, (j) => (verifySoftware(j.publicKey, j.message, j.signature) ? 1 : 0)),
  });
  postMessage(req: VerifyRequest): void {
    this.requests.push(req);
    setTimeout(() => {
      const a = this.answer(req);
      if (a === 'crash') this.onerror?.(new Error('worker died'));
      else if (a !== 'silent') this.onmessage?.({ data: a } as MessageEvent<VerifyResponse>);
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

function poolOf(workers: (FakeWorker | null)[]) {
  let local = 0;
  let next = 0;
  const pool = createVerifyPool({
    size: workers.length,
    spawn: () => workers[next++] ?? null,
    local: async (j) => {
      local++;
      return verifySoftware(j.publicKey, j.message, j.signature);
    },
  });
  return { pool, localCount: () => local };
}

describe('signature checks in workers', () => {
  it('sends one burst as one request per worker and keeps each verdict with its job', async () => {
    const w = [new FakeWorker(), new FakeWorker()];
    const { pool, localCount } = poolOf(w);
    const verdicts = await Promise.all(jobs(7, [2, 6]).map((j) => pool.verify(j)));
    expect(verdicts).toEqual([true, true, false, true, true, true, false]);
    expect(w.map((x) => x.requests.map((r) => r.jobs.length))).toEqual([[4], [3]]);
    expect(localCount()).toBe(0);
  });

  it.each([
    ['a worker that dies', 'crash' as const],
    ['an answer of the wrong length', 'short' as const],
  ])('checks in the page what %s held, and loses none', async (_name, fault) => {
    const sick = new FakeWorker();
    sick.answer =
      fault === 'crash' ? () => 'crash' : (req) => ({ id: req.id, ok: new Uint8Array(req.jobs.length - 1) });
    const { pool, localCount } = poolOf([sick]);
    expect(await Promise.all(jobs(3, [1]).map((j) => pool.verify(j)))).toEqual([true, false, true]);
    expect(localCount()).toBe(3);
    expect(sick.terminated).toBe(fault === 'crash');
  });

  it('checks in the page where no worker can start, and after disposal', async () => {
    const { pool, localCount } = poolOf([null]);
    expect(await pool.verify(jobs(1)[0]!)).toBe(true);
    expect(localCount()).toBe(1);

    const stuck = new FakeWorker();
    stuck.answer = () => 'silent';
    const other = poolOf([stuck]);
    const pending = other.pool.verify(jobs(1, [0])[0]!);
    await Promise.resolve(); // the burst is flushed to the worker
    expect(stuck.requests).toHaveLength(1);
    other.pool.dispose();
    expect(await pending).toBe(false);
    expect(stuck.terminated).toBe(true);
    expect(other.localCount()).toBe(1);
  });

  it('starts its workers on warm-up, and the checks after it go to them without starting more', async () => {
    const workers = [new FakeWorker(), new FakeWorker()];
    let spawned = 0;
    const pool = createVerifyPool({
      size: 2,
      spawn: () => workers[spawned++] ?? null,
      local: async () => false,
    });
    pool.warm();
    expect(spawned).toBe(2);
    pool.warm();
    expect(await Promise.all(jobs(4, [3]).map((j) => pool.verify(j)))).toEqual([true, true, true, false]);
    expect(spawned).toBe(2);
    expect(workers.map((w) => w.requests.length)).toEqual([1, 1]);
  });
});
