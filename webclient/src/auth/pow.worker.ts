/// <reference lib="webworker" />
import { POW_CHUNK, POW_MAX_TRIES, searchNonce, type PowWorkerMessage, type PowWorkerRequest } from './pow';

const scope = self as unknown as DedicatedWorkerGlobalScope;

scope.onmessage = (ev: MessageEvent<PowWorkerRequest>) => {
  const { challenge, difficulty } = ev.data;
  const max = Math.min(ev.data.maxTries ?? POW_MAX_TRIES, POW_MAX_TRIES);
  const post = (m: PowWorkerMessage) => scope.postMessage(m);
  for (let from = 0; from < max; from += POW_CHUNK) {
    const n = searchNonce(challenge, difficulty, from, Math.min(POW_CHUNK, max - from));
    if (n >= 0) {
      post({ kind: 'done', nonce: String(n) });
      return;
    }
    if ((from / POW_CHUNK) % 25 === 0) post({ kind: 'progress', tried: from + POW_CHUNK });
  }
  post({ kind: 'failed' });
};
