import { describe, expect, it } from 'vitest';
import type { CheckDeps } from './connectionCheck';
import { ConnectionCheckModel } from './connectionCheckModel';

/** Probes that answer only when the test says so, to look at the model in between. */
function gatedDeps() {
  let open!: () => void;
  const gate = new Promise<void>((r) => (open = r));
  const deps: CheckDeps = {
    readyz: async () => ({ status: 200, ms: 5 }),
    gatewayStatus: () => 'online',
    stunServers: ['stun:s'],
    relayList: async () => {
      await gate;
      return [];
    },
    gather: async () => {
      await gate;
      return 20;
    },
  };
  return { deps, open };
}

describe('connection check model', () => {
  it('shows results as they come, then the summary, and refuses a second run meanwhile', async () => {
    const { deps, open } = gatedDeps();
    const model = new ConnectionCheckModel(deps);
    const run = model.run();
    await Promise.resolve();
    expect(model.snapshot.running).toBe(true);
    expect(model.snapshot.results.gateway?.detail).toBe('подключён');
    expect(model.snapshot.results.stun).toBeUndefined();
    await model.run();
    open();
    await run;
    expect(model.snapshot.running).toBe(false);
    expect(Object.keys(model.snapshot.results).sort()).toEqual([
      'api',
      'gateway',
      'stun',
      'turn-tcp',
      'turn-tls',
      'turn-udp',
    ]);
    expect(model.snapshot.summary).toMatch(/^TURN недоступен/);
  });

  it('a new run clears the last results', async () => {
    const { deps, open } = gatedDeps();
    open();
    const done = new ConnectionCheckModel(deps);
    await done.run();
    expect(done.snapshot.summary).not.toBeNull();
    void done.run();
    expect(done.snapshot).toMatchObject({ running: true, summary: null });
    expect(done.snapshot.results.stun).toBeUndefined();
  });

  it('a disposed model takes no more results', async () => {
    const { deps, open } = gatedDeps();
    const model = new ConnectionCheckModel(deps);
    const run = model.run();
    model.dispose();
    open();
    await run;
    expect(model.snapshot.summary).toBeNull();
    expect(model.snapshot.results.stun).toBeUndefined();
  });
});
