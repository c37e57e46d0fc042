import { describe, expect, it, vi } from 'vitest';
import type { MicSettings } from './microphone';
import { micSettings } from './testSettings';
import { VirtualMicManager, type OwnCapture, type RouteLike } from './virtualMicManager';
import { until } from '../core/until';

const settings = (over: Partial<MicSettings & { virtualMicId: string }> = {}) => ({
  ...micSettings(),
  virtualMicId: 'auto',
  ...over,
});

function setup(
  devices = [{ deviceId: 'cab', label: 'CABLE Input (VB-Audio Virtual Cable)', kind: 'audiooutput' }],
) {
  const routes: (RouteLike & { sources: (MediaStream | null)[]; opens: boolean[]; disposed: boolean })[] = [];
  const captures: (OwnCapture & { released: boolean })[] = [];
  const list = { devices };
  const m = new VirtualMicManager({
    listDevices: async () => list.devices,
    canChooseOutput: () => true,
    capabilities: () => ({ worklets: true, wasm: true, dfnDisabled: true }),
    createCapture: () => {
      const stream = { id: `own${captures.length}` } as MediaStream;
      const c = {
        released: false,
        stream,
        start: vi.fn(async () => {}),
        release() {
          this.released = true;
        },
      };
      captures.push(c);
      return c;
    },
    createRoute: (deviceId) => {
      const r = {
        deviceId,
        sources: [] as (MediaStream | null)[],
        opens: [] as boolean[],
        disposed: false,
        start: async () => true,
        setSource(s: MediaStream | null) {
          this.sources.push(s);
        },
        setOpen(o: boolean) {
          this.opens.push(o);
        },
        play: vi.fn(),
        dispose() {
          this.disposed = true;
        },
      };
      routes.push(r);
      return r;
    },
  });
  return { m, routes, captures, list };
}

describe('virtual microphone route', () => {
  it('outside rooms captures on its own and rebuilds only when the capture settings change', async () => {
    const { m, routes, captures } = setup();
    await m.refresh(settings());
    expect(m.targetId).toBe('cab');
    expect(routes[0]!.sources).toEqual([captures[0]!.stream]);
    await m.refresh(settings({ virtualMicId: 'auto' }));
    expect(captures).toHaveLength(1);
    await m.refresh(settings({ inputGain: 1.5 }));
    expect(captures).toHaveLength(2);
    expect(captures[0]!.released).toBe(true);
  });

  it('in a room carries the outgoing stream and follows the gate; back outside it captures again', async () => {
    const { m, routes, captures } = setup();
    await m.refresh(settings());
    const room = { id: 'room' } as MediaStream;
    m.setRoomStream(room);
    expect(captures[0]!.released).toBe(true);
    expect(routes[0]!.sources.at(-1)).toBe(room);
    m.setOpen(false);
    expect(routes[0]!.opens.at(-1)).toBe(false);
    await m.refresh(settings({ inputGain: 2 })); // arrives with the new outgoing stream instead
    expect(captures).toHaveLength(1);
    m.setRoomStream(null);
    expect(routes[0]!.opens.at(-1)).toBe(true);
    await until(() => expect(captures).toHaveLength(2));
  });

  it('without a target everything is released', async () => {
    const { m, routes, captures, list } = setup();
    await m.refresh(settings());
    list.devices = [];
    await m.refresh(settings());
    expect(m.targetId).toBeNull();
    expect(routes[0]!.disposed).toBe(true);
    expect(captures[0]!.released).toBe(true);
  });
});
