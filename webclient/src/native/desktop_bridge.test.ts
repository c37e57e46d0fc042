import { describe, expect, it, vi } from 'vitest';
import { Channel } from './bridge';
import { DesktopBridge, type SocketLike } from './desktop_bridge';
import { detectHost } from './host';
import { until } from '../core/until';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  sent: Record<string, unknown>[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    queueMicrotask(() => this.onopen?.({}));
  }
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {
    this.onclose?.({});
  }
  host(message: unknown) {
    this.onmessage?.({
      data:
        typeof message === 'string'
          ? message
          : message instanceof ArrayBuffer
            ? message
            : JSON.stringify(message),
    });
  }
}

function binary(ch: number, n: number, bytes: number[]): ArrayBuffer {
  const buf = new ArrayBuffer(9 + bytes.length);
  const v = new DataView(buf);
  v.setUint8(0, 1);
  v.setUint32(1, ch, true);
  v.setUint32(5, n, true);
  new Uint8Array(buf, 9).set(bytes);
  return buf;
}

function setup() {
  let socket: FakeSocket | null = null;
  const bridge = new DesktopBridge(
    { label: 'main', bridge: '/__bridge' },
    (url) => (socket = new FakeSocket(url)),
    'ws://127.0.0.1:1',
  );
  return { bridge, socket: () => socket as unknown as FakeSocket };
}

/** Calls go out once the socket has opened. */
const sentCount = (socket: () => FakeSocket, n: number) =>
  until(() => socket().sent.length === n, { what: `${n} sent calls` });

describe('DesktopBridge', () => {
  it('answers calls by id and rejects with the host error text', async () => {
    const { bridge, socket } = setup();
    const a = bridge.invoke('set_close_to_tray', { enabled: true });
    const b = bridge.invoke('nope');
    await sentCount(socket, 2);
    const [ma, mb] = socket().sent;
    expect(socket().url).toBe('ws://127.0.0.1:1/__bridge?label=main');
    expect(ma).toMatchObject({ t: 'invoke', cmd: 'set_close_to_tray', args: { enabled: true } });
    socket().host({ t: 'result', id: mb?.id, ok: false, error: 'Command nope not found' });
    socket().host({ t: 'result', id: ma?.id, ok: true, value: null });
    await expect(a).resolves.toBeNull();
    await expect(b).rejects.toBe('Command nope not found');
  });

  it('delivers JSON and bytes of a channel in host order, then releases it', async () => {
    const { bridge, socket } = setup();
    const got: unknown[] = [];
    const ch = new Channel((m) => got.push(m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m));
    void bridge.invoke('native_capture_start', { onVideo: ch, kind: 'screen' });
    await sentCount(socket, 1);
    const ref = (socket().sent[0]?.args as Record<string, { __ctChannel: number }>).onVideo;
    const id = ref?.__ctChannel as number;
    expect(id).toBeGreaterThan(0);
    socket().host(binary(id, 2, [3]));
    socket().host({ t: 'chan', ch: id, n: 1, data: { kind: 'two' } });
    socket().host({ t: 'end', ch: id, n: 4 });
    socket().host(binary(id, 0, [1, 2]));
    expect(got).toEqual([[1, 2], { kind: 'two' }, [3]]);
    socket().host({ t: 'chan', ch: id, n: 3, data: 'last' });
    expect(got).toEqual([[1, 2], { kind: 'two' }, [3], 'last']);
    socket().host({ t: 'chan', ch: id, n: 4, data: 'after release' });
    expect(got).toHaveLength(4);
  });

  it('routes events to listeners until they unlisten', async () => {
    const { bridge, socket } = setup();
    const seen = vi.fn();
    const unlisten = await bridge.listen('deep-link://new-url', seen);
    socket().host({ t: 'event', event: 'deep-link://new-url', payload: ['corvintide://invite/x'] });
    unlisten();
    socket().host({ t: 'event', event: 'deep-link://new-url', payload: ['again'] });
    expect(seen.mock.calls).toEqual([[['corvintide://invite/x']]]);
  });

  it('fails pending calls when the host goes away', async () => {
    const { bridge, socket } = setup();
    const p = bridge.invoke('detect_game');
    await sentCount(socket, 1);
    socket().close();
    await expect(p).rejects.toBe('bridge closed');
  });
});

describe('detectHost', () => {
  it.each([
    [{ __CT_DESKTOP__: { label: 'main', bridge: '/__bridge' } }, 'desktop'],
    [{ __CT_PHONE__: { isNativePlatform: () => true } }, 'phone'],
    [{ __CT_PHONE__: { isNativePlatform: () => false } }, 'browser'],
    [{}, 'browser'],
  ])('%o is %s', (w, kind) => {
    expect(detectHost(w as unknown as Window)).toBe(kind);
  });
});
