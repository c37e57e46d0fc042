import { describe, expect, it } from 'vitest';
import { Channel } from './bridge';
import { DesktopBridge } from './desktop_bridge';
import { webViewSocket, type WebViewMessaging } from './webview_socket';
import { until } from '../core/until';

// The web view's message channel as the page sees it: what the page posted, and a way for the host
// to post back.
class FakeWebView implements WebViewMessaging {
  posted: Record<string, unknown>[] = [];
  private listeners = new Set<(ev: { data: unknown }) => void>();
  postMessage(message: string) {
    this.posted.push(JSON.parse(message) as Record<string, unknown>);
  }
  addEventListener(_type: 'message', l: (ev: { data: unknown }) => void) {
    this.listeners.add(l);
  }
  removeEventListener(_type: 'message', l: (ev: { data: unknown }) => void) {
    this.listeners.delete(l);
  }
  host(message: unknown) {
    for (const l of this.listeners) l({ data: JSON.stringify(message) });
  }
}

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe('bridge over the web view messages', () => {
  it('sends calls as posted messages and answers them by id', async () => {
    const view = new FakeWebView();
    const bridge = new DesktopBridge({ label: 'main', bridge: 'webview2' }, () => webViewSocket(view), '');
    const answer = bridge.invoke('detect_game', {});
    await until(() => view.posted.length === 1, { what: 'the posted call' });
    expect(view.posted[0]).toMatchObject({ t: 'invoke', cmd: 'detect_game' });
    view.host({ t: 'result', id: view.posted[0]!.id, ok: true, value: 'cs2' });
    await expect(answer).resolves.toBe('cs2');
  });

  it('delivers text and base64 byte messages of a channel in the host order', async () => {
    const view = new FakeWebView();
    const bridge = new DesktopBridge({ label: 'main', bridge: 'webview2' }, () => webViewSocket(view), '');
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m));
    void bridge.invoke('native_capture_start', { onVideo: channel });
    await until(() => view.posted.length === 1, { what: 'the posted call' });
    const ch = (view.posted[0]!.args as Record<string, { __ctChannel: number }>).onVideo!.__ctChannel;
    // The byte message numbered 1 arrives before the text numbered 0: it waits for it.
    view.host({ t: 'bin', ch, n: 1, b64: b64([1, 2, 255]) });
    view.host({ t: 'chan', ch, n: 0, data: { kind: 'started' } });
    view.host({ t: 'bin', ch, n: 2, b64: '!!not base64' });
    view.host({ t: 'end', ch, n: 2 });
    await until(() => got.length === 2, { what: 'two channel messages' });
    expect(got).toEqual([{ kind: 'started' }, [1, 2, 255]]);
  });
});
