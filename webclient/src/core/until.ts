// Waiting in tests for a state to be reached rather than for a length of time, so a slow or busy
// machine makes a test slower, never wrong. The timer and the clock are taken before any test can
// install fake timers, so `until` keeps working (and keeps its limit) while they are on.

const realSetTimeout = globalThis.setTimeout.bind(globalThis);
const realNow = Date.now.bind(Date);

/**
 * Resolves once `done()` holds, checking again after each macrotask; rejects with `what` after
 * `timeoutMs` of real time. Exceptions thrown by `done` count as "not yet".
 */
export async function until(
  done: () => boolean,
  { timeoutMs = 10_000, what = 'condition' }: { timeoutMs?: number; what?: string } = {},
): Promise<void> {
  const start = realNow();
  let last: unknown;
  for (;;) {
    try {
      if (done()) return;
    } catch (e) {
      last = e;
    }
    if (realNow() - start > timeoutMs)
      throw new Error(
        `${what} not reached within ${timeoutMs} ms${last ? ` (last error: ${String(last)})` : ''}`,
      );
    await new Promise<void>((r) => realSetTimeout(r, 0));
  }
}
