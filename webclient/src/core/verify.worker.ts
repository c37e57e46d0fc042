/// <reference lib="webworker" />
import { platformHasEd25519, verifyEd25519 } from './ed25519';
import type { VerifyRequest, VerifyResponse } from './verifyPool';

const scope = self as unknown as DedicatedWorkerGlobalScope;

// The platform probe costs a key generation: done while the first batch is still on its way.
void platformHasEd25519();

scope.onmessage = async (ev: MessageEvent<VerifyRequest>) => {
  const { id, jobs } = ev.data;
  const verdicts = await Promise.all(
    jobs.map((j) => verifyEd25519(j.publicKey, j.message, j.signature).catch(() => false)),
  );
  const ok = Uint8Array.from(verdicts, (v) => (v ? 1 : 0));
  scope.postMessage({ id, ok } satisfies VerifyResponse, [ok.buffer]);
};
