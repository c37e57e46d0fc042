// What the end-to-end tests reach inside a running chat session. Present only when the page's
// local storage carries the test flag before start; a normal start installs nothing.
import type { KeyValueStore } from '../core/storage';
import type { MeshMessage } from '../mesh/types';
import type { Operation } from './types';

export const TEST_HOOKS_KEY = 'ct-test-hooks';

export interface TestSurfaceSource {
  state(): { counters: unknown; peers: Record<string, string> };
  /** The user's newest operation (any channel), if any. */
  lastOwnOperation(): Operation | undefined;
  sendTo(peer: string, message: MeshMessage): boolean;
}

export interface ChatTestSurface {
  state(): { counters: unknown; peers: Record<string, string> };
  forgeTo(to: string, text: string): boolean;
}

/** A copy of `op` as the next operation of its origin with other text, still under the old signature. */
export function forged(op: Operation, text: string, messageId: string): Operation {
  const s = op.s + 1;
  return { ...op, id: `${op.o}#${s}`, s, m: messageId, k: 'msg', text, ts: op.ts + 1 };
}

export function exposeForTests(storage: KeyValueStore, source: TestSurfaceSource): () => void {
  if (typeof window === 'undefined' || storage.getItem(TEST_HOOKS_KEY) !== '1') return () => undefined;
  const surface: ChatTestSurface = {
    state: () => source.state(),
    forgeTo(to, text) {
      const op = source.lastOwnOperation();
      if (!op?.sig) return false;
      const fake = forged(op, text, crypto.randomUUID());
      return source.sendTo(to, { t: 'ops', ch: fake.ch, ops: [fake] });
    },
  };
  const w = window as unknown as { __ctChat?: ChatTestSurface };
  w.__ctChat = surface;
  return () => {
    if (w.__ctChat === surface) delete w.__ctChat;
  };
}
