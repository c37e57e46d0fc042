import { describe, expect, it } from 'vitest';
import { AutostartSwitch, type AutostartShell } from './autostart';

// A shell whose autostart state lives in memory; each operation can be made to fail once.
function fakeShell(initial: boolean) {
  const state = { enabled: initial, calls: [] as string[], fail: new Map<string, unknown>() };
  const shell: AutostartShell = {
    shell<T>(op: string): Promise<T> {
      state.calls.push(op);
      const failure = state.fail.get(op);
      if (failure !== undefined) {
        state.fail.delete(op);
        return Promise.reject(failure);
      }
      if (op === 'autostart:enable') state.enabled = true;
      else if (op === 'autostart:disable') state.enabled = false;
      else if (op === 'autostart:is-enabled') return Promise.resolve(state.enabled as T);
      return Promise.resolve(null as T);
    },
  };
  return { state, connect: () => Promise.resolve(shell) };
}

async function started(connect: () => Promise<AutostartShell>) {
  const model = new AutostartSwitch(connect);
  const loaded = new Promise<void>((resolve) => {
    const stop = model.subscribe(() => {
      stop();
      resolve();
    });
  });
  model.start();
  await loaded;
  return model;
}

describe('AutostartSwitch', () => {
  it.each([true, false])('shows the state the shell reports (%s)', async (enabled) => {
    const { connect } = fakeShell(enabled);
    const model = await started(connect);
    expect(model.snapshot).toEqual({ status: 'ready', enabled, busy: false, error: null });
  });

  it('switches on and off through the shell and shows its answer afterwards', async () => {
    const { state, connect } = fakeShell(false);
    const model = await started(connect);
    const pending = model.set(true);
    expect(model.snapshot).toMatchObject({ enabled: true, busy: true });
    await pending;
    expect(state.enabled).toBe(true);
    expect(model.snapshot).toMatchObject({ enabled: true, busy: false, error: null });
    await model.set(false);
    expect(state.enabled).toBe(false);
    expect(model.snapshot.enabled).toBe(false);
    expect(state.calls).toEqual([
      'autostart:is-enabled',
      'autostart:enable',
      'autostart:is-enabled',
      'autostart:disable',
      'autostart:is-enabled',
    ]);
  });

  it('a failed change shows the reason and falls back to the real state', async () => {
    const { state, connect } = fakeShell(false);
    const model = await started(connect);
    state.fail.set('autostart:enable', 'cannot open the Run key');
    await model.set(true);
    expect(model.snapshot).toEqual({
      status: 'ready',
      enabled: false,
      busy: false,
      error: 'Не удалось изменить автозапуск: cannot open the Run key',
    });
    // the next try goes through and clears the notice
    await model.set(true);
    expect(model.snapshot).toMatchObject({ enabled: true, error: null });
  });

  it('cannot be used when the state cannot be read', async () => {
    const cases: Array<[string, () => Promise<AutostartShell>]> = [
      ['no desktop program', () => Promise.reject(new Error('no desktop program'))],
      ['"yes"', () => Promise.resolve({ shell: <T>() => Promise.resolve('yes' as T) })],
    ];
    for (const [why, connect] of cases) {
      const model = await started(connect);
      expect(model.snapshot.status, why).toBe('unavailable');
      expect(model.snapshot.error, why).toContain(why);
      await model.set(true);
      expect(model.snapshot.enabled, why).toBe(false);
    }
  });
});
