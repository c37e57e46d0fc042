import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { NativeBridge } from '../native/bridge';
import {
  pollWhileStarting,
  resetBackgroundStartForTests,
  startInBackground,
  useAssistantStore,
  type AssistantSettings,
} from './store';

function bridgeAnswering(states: string[]) {
  const calls: Record<string, unknown>[] = [];
  const bridge: NativeBridge = {
    invoke: <T>(_command: string, args?: Record<string, unknown>) => {
      calls.push(args ?? {});
      return Promise.resolve({ state: states.shift() ?? 'ready', message: '' } as T);
    },
    listen: () => Promise.resolve(() => undefined),
    emit: () => Promise.resolve(),
  };
  return { bridge, calls };
}

const storage = (value: string | null) => ({ getItem: () => value });

describe('background start', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetBackgroundStartForTests();
    useAssistantStore.setState({ status: { state: 'unavailable' }, detected: false });
  });
  afterEach(() => vi.useRealTimers());

  it('probes at once and starts the bridge 12 s later, once per page load', async () => {
    const { bridge, calls } = bridgeAnswering(['stopped', 'starting']);
    const settings: AssistantSettings = { aiMode: 'local', corvinAgentPath: 'D:\\agent' };
    startInBackground({ bridge, settings: () => settings, storage: storage(null) });
    startInBackground({ bridge, settings: () => settings, storage: storage(null) });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([{ agentDir: 'D:\\agent', start: false }]);
    expect(useAssistantStore.getState().detected).toBe(true);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls[1]).toEqual({ agentDir: 'D:\\agent', start: true });
    expect(useAssistantStore.getState().status.state).toBe('starting');
  });

  it.each([
    ['the assistant is switched off', { aiMode: 'local' } as AssistantSettings, '0'],
    ['the mode is the server', { aiMode: 'server' } as AssistantSettings, null],
    ['the mode is unset', {} as AssistantSettings, null],
    ['autostart is off', { aiMode: 'local', corvinAutostart: false } as AssistantSettings, null],
  ])('only probes when %s', async (_why, settings, stored) => {
    const { bridge, calls } = bridgeAnswering(['stopped']);
    startInBackground({ bridge, settings: () => settings, storage: storage(stored) });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls).toEqual([{ agentDir: 'C:\\local_agent', start: false }]);
  });

  it('polls every 2 s only while starting', async () => {
    const { bridge, calls } = bridgeAnswering(['starting', 'ready']);
    useAssistantStore.getState().setStatus({ state: 'starting' });
    const stop = pollWhileStarting(bridge, () => ({}));
    await vi.advanceTimersByTimeAsync(2_000);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(calls).toHaveLength(2);
    expect(useAssistantStore.getState().status.state).toBe('ready');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toHaveLength(2);
    stop();
  });
});
