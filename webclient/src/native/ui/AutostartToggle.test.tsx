import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { AutostartToggle } from './AutostartToggle';
import type { AutostartShell } from '../autostart';
import { testRoot } from '../../ui/testRoot';

const t = testRoot();

// The shell answers at once; its answers reach the page within a few promise turns.
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

function shellWith(enabled: boolean) {
  const state = { enabled, ops: [] as string[] };
  const shell: AutostartShell = {
    shell<T>(op: string): Promise<T> {
      state.ops.push(op);
      if (op === 'autostart:enable') state.enabled = true;
      if (op === 'autostart:disable') state.enabled = false;
      return Promise.resolve((op === 'autostart:is-enabled' ? state.enabled : null) as T);
    },
  };
  return { state, connect: () => Promise.resolve(shell) };
}

describe('AutostartToggle', () => {
  it('shows the shell state and changes it on click', async () => {
    const { state, connect } = shellWith(true);
    act(() => t.root.render(<AutostartToggle connect={connect} />));
    const box = t.host.querySelector('[data-testid="autostart"]') as HTMLInputElement;
    expect(box.disabled).toBe(true); // until the shell has answered
    await flush();
    expect(box.checked).toBe(true);
    expect(box.disabled).toBe(false);

    act(() => box.click());
    await flush();
    expect(state.enabled).toBe(false);
    expect(box.checked).toBe(false);
    expect(state.ops).toEqual(['autostart:is-enabled', 'autostart:disable', 'autostart:is-enabled']);
  });
});
