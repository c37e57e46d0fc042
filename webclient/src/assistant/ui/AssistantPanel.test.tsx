import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';

import { Channel, type NativeBridge } from '../../native/bridge';
import { useAssistantStore } from '../store';
import { AssistantPanel } from './AssistantPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('assistant panel', () => {
  afterEach(() => {
    document.body.innerHTML = '';
    useAssistantStore.setState({ status: { state: 'unavailable' }, detected: false });
  });

  it('shows the status and the streamed answer', async () => {
    let release: (answer: string) => void = () => undefined;
    let channel: Channel<unknown> | undefined;
    const bridge: NativeBridge = {
      invoke: <T,>(command: string, args?: Record<string, unknown>) => {
        if (command === 'corvin_llm_status')
          return Promise.resolve({ state: 'ready', message: 'Corvin готов' } as T);
        channel = args?.onEvent as Channel<unknown>;
        return new Promise<T>((resolve) => {
          release = (a) => resolve(a as T);
        });
      },
      listen: () => Promise.resolve(() => undefined),
      emit: () => Promise.resolve(),
    };
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => root.render(<AssistantPanel bridge={bridge} settings={() => ({})} />));
    expect(host.querySelector('[role=status]')?.textContent).toBe('Corvin готов');

    const box = host.querySelector('textarea')!;
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      setter.call(box, 'какая столица');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true })));
    await act(async () => channel!.onmessage({ kind: 'delta', text: 'Кан' }));
    expect(host.querySelector('.ct-assistant-answer')?.textContent).toBe('Кан');
    await act(async () => release('Канберра'));
    expect(host.querySelector('.ct-assistant-answer')?.textContent).toBe('Канберра');
    await act(async () => root.unmount());
  });
});
