import { describe, expect, it } from 'vitest';
import { hasShell, SHORTCUT_EVENT, ShellGlobalShortcuts } from './globalShortcuts';
import { FakeBridge, FakeShellBridge } from './hotkeys/fakes';
import type { ShortcutState } from './hotkeys/deps';

// A host that keeps registrations per accelerator and refuses what another program holds.
function host(taken: string[] = []) {
  const bridge = new FakeShellBridge();
  const held = new Set<string>();
  bridge.onShell('global-shortcut:register', (args) => {
    const list = args?.shortcuts as string[];
    for (const s of list) if (taken.includes(s)) throw `\`${s}\`: shortcut already taken`;
    list.forEach((s) => held.add(s));
    return null;
  });
  bridge.onShell('global-shortcut:unregister', (args) => {
    (args?.shortcuts as string[]).forEach((s) => held.delete(s));
    return null;
  });
  bridge.onShell('global-shortcut:is-registered', (args) => held.has(args?.shortcut as string));
  return { bridge, held };
}

describe('shell global shortcuts', () => {
  it('registers through the shell and hands presses of each accelerator to its handler', async () => {
    const { bridge, held } = host();
    const gs = new ShellGlobalShortcuts(bridge);
    const seen: string[] = [];
    await gs.register('Control+Shift+M', (s) => seen.push(`M ${s}`));
    await gs.register('Alt+num3', (s) => seen.push(`3 ${s}`));
    expect(bridge.shellCalls.map((c) => [c.op, c.args])).toEqual([
      ['global-shortcut:register', { shortcuts: ['Control+Shift+M'] }],
      ['global-shortcut:register', { shortcuts: ['Alt+num3'] }],
    ]);
    expect([...held]).toEqual(['Control+Shift+M', 'Alt+num3']);
    expect(bridge.listenerCount(SHORTCUT_EVENT)).toBe(1); // one listener for all

    bridge.fire(SHORTCUT_EVENT, { shortcut: 'Control+Shift+M', state: 'Pressed' });
    bridge.fire(SHORTCUT_EVENT, { shortcut: 'Alt+num3', state: 'Pressed' });
    bridge.fire(SHORTCUT_EVENT, { shortcut: 'Control+Shift+M', state: 'Released' });
    // Malformed or unknown payloads are dropped.
    for (const bad of [null, 'x', { shortcut: 'Control+Shift+M' }, { shortcut: 'F1', state: 'Pressed' }])
      bridge.fire(SHORTCUT_EVENT, bad);
    bridge.fire(SHORTCUT_EVENT, { shortcut: 'Control+Shift+M', state: 'Held' });
    expect(seen).toEqual(['M Pressed', '3 Pressed', 'M Released']);
    expect(await gs.isRegistered('Alt+num3')).toBe(true);

    await gs.unregister('Control+Shift+M');
    expect(bridge.shellCalls.at(-1)).toEqual({
      op: 'global-shortcut:unregister',
      args: { shortcuts: ['Control+Shift+M'] },
    });
    bridge.fire(SHORTCUT_EVENT, { shortcut: 'Control+Shift+M', state: 'Pressed' });
    expect(seen).toHaveLength(3);
    // Unregistering what this page does not hold asks nothing of the host.
    const calls = bridge.shellCalls.length;
    await gs.unregister('F9');
    expect(bridge.shellCalls).toHaveLength(calls);
  });

  it('rejects with the host text as an Error and keeps no handler for a refused key', async () => {
    const { bridge } = host(['F1']);
    const gs = new ShellGlobalShortcuts(bridge);
    const seen: ShortcutState[] = [];
    await expect(gs.register('F1', (s) => seen.push(s))).rejects.toThrow('`F1`: shortcut already taken');
    bridge.fire(SHORTCUT_EVENT, { shortcut: 'F1', state: 'Pressed' });
    expect(seen).toEqual([]);
    // Twice in one page is refused here, before the host is asked.
    await gs.register('F2', (s) => seen.push(s));
    const calls = bridge.shellCalls.length;
    await expect(gs.register('F2', () => undefined)).rejects.toThrow('F2 already registered');
    expect(bridge.shellCalls).toHaveLength(calls);
  });

  it('gives back everything it holds on dispose and stops listening', async () => {
    const { bridge, held } = host();
    const gs = new ShellGlobalShortcuts(bridge);
    await gs.register('F1', () => undefined);
    await gs.register('F2', () => undefined);
    await gs.dispose();
    expect(held.size).toBe(0);
    expect(bridge.listenerCount(SHORTCUT_EVENT)).toBe(0);
  });

  it('tells a desktop bridge from a plain one', () => {
    expect(hasShell(new FakeShellBridge())).toBe(true);
    expect(hasShell(new FakeBridge())).toBe(false);
    expect(hasShell(null)).toBe(false);
  });
});
