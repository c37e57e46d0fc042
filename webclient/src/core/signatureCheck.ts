// The signature check operations go through: in workers where the page can start them, in the page
// otherwise (tests under Node, a browser that refuses workers).
import { verifyEd25519 } from './ed25519';
import { createVerifyPool, type VerifyEndpoint, type VerifyPool } from './verifyPool';

let pool: VerifyPool | null = null;

function workerCount(): number {
  const cores = typeof navigator === 'undefined' ? 2 : navigator.hardwareConcurrency || 2;
  // Leave a core to the page itself; more than a few workers only adds start-up cost.
  return Math.max(1, Math.min(3, cores - 1));
}

function sharedPool(): VerifyPool {
  pool ??= createVerifyPool({
    size: workerCount(),
    local: (job) => verifyEd25519(job.publicKey, job.message, job.signature),
    spawn: () =>
      typeof Worker === 'undefined'
        ? null
        : (new Worker(new URL('./verify.worker.ts', import.meta.url), {
            type: 'module',
          }) as unknown as VerifyEndpoint),
  });
  return pool;
}

export function checkSignature(
  publicKey: Uint8Array,
  message: Uint8Array,
  signature: Uint8Array,
): Promise<boolean> {
  if (publicKey.length !== 32 || signature.length !== 64) return Promise.resolve(false);
  return sharedPool().verify({ publicKey, message, signature });
}

/** Starts the checking workers ahead of a burst of checks. */
export function warmSignatureChecks(): void {
  sharedPool().warm();
}
