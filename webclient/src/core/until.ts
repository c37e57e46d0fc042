// Waiting in tests for a state to be reached rather than for a length of time, so a slow or busy
// machine makes a test slower, never wrong. The timer and the clock are taken before any test can
// install fake timers, so `until` keeps working (and keeps its limit) while they are on.

const realSetTimeout = globalThis.setTimeout.bind(globalThis);
const realNow = Date.now.bind(Date);

/**
 * Resolves once `check` holds, trying again after each macrotask. `check` holds when it returns (or
 * resolves to) anything but `false` without throwing, so both `() => n > 1` and
 * `() => expect(n).toBe(2)` work. After `timeoutMs` of real time it fails with the last assertion
 * error, or with `what`.
 */
export async function until(
  check: () => unknown,
  { timeoutMs = 10_000, what = 'condition' }: { timeoutMs?: number; what?: string } = {},
): Promise<void> {
  const start = realNow();
  for (;;) {
    let failure: unknown;
    try {
      if ((await check()) !== false) return;
    } catch (e) {
      failure = e;
    }
    if (realNow() - start > timeoutMs) {
      if (failure instanceof Error) {
        failure.message = `not reached within ${timeoutMs} ms: ${failure.message}`;
        throw failure;
      }
      throw new Error(`${what} not reached within ${timeoutMs} ms`);
    }
    await new Promise<void>((r) => realSetTimeout(r, 0));
  }
}
