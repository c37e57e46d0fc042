import { describe, expect, it, vi } from 'vitest';

import { Channel, type NativeBridge } from '../native/bridge';
import { askAssistant, askModelServer, isDetected, probeAssistant } from './localAssistant';

type Handler = (command: string, args: Record<string, unknown> | undefined) => Promise<unknown>;

function fakeBridge(
  handler: Handler,
): NativeBridge & { calls: [string, Record<string, unknown> | undefined][] } {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  return {
    calls,
    invoke: <T>(command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      return handler(command, args) as Promise<T>;
    },
    listen: () => Promise.resolve(() => undefined),
    emit: () => Promise.resolve(),
  };
}

describe('assistant status', () => {
  it('is unavailable outside the desktop host and read from the host otherwise', async () => {
    expect(await probeAssistant(null, 'C:\\a', false)).toEqual({ state: 'unavailable' });
    const bridge = fakeBridge(() =>
      Promise.resolve({ state: 'stopped', message: 'Corvin найден', agent_dir: 'C:\\a', port: null }),
    );
    const status = await probeAssistant(bridge, 'C:\\a', true);
    expect(status.state).toBe('stopped');
    expect(isDetected(status)).toBe(true);
    expect(bridge.calls).toEqual([['corvin_llm_status', { agentDir: 'C:\\a', start: true }]]);
    const failing = fakeBridge(() => Promise.reject('boom'));
    expect(await probeAssistant(failing, 'C:\\a', false)).toEqual({ state: 'error', message: 'boom' });
    expect(isDetected({ state: 'not_found' })).toBe(false);
  });
});

describe('asking the assistant', () => {
  it('shows streamed pieces and discards them on a fallback notice', async () => {
    const shown: string[] = [];
    const bridge = fakeBridge((command, args) => {
      expect(command).toBe('corvin_llm_stream');
      const channel = args?.onEvent as Channel<unknown>;
      expect(channel).toBeInstanceOf(Channel);
      channel.onmessage({ kind: 'delta', text: 'Раз ' });
      channel.onmessage({ kind: 'delta', text: 'два' });
      channel.onmessage({ kind: 'fallback', reason: 'Corvin прервал ответ' });
      return Promise.resolve('ответ модели');
    });
    const answer = await askAssistant(bridge, {
      prompt: 'q',
      context: 'ctx',
      agentDir: 'C:\\a',
      onText: (t) => shown.push(t),
    });
    expect(answer).toBe('ответ модели');
    expect(shown).toEqual(['Раз ', 'Раз два', '']);
  });

  it('falls back to the plain command on an older host, with the context in front', async () => {
    const bridge = fakeBridge((command) =>
      command === 'corvin_llm_stream'
        ? Promise.reject('Command corvin_llm_stream not found')
        : Promise.resolve('старый ответ'),
    );
    const answer = await askAssistant(bridge, { prompt: 'вопрос', context: 'канал', agentDir: 'D:\\x' });
    expect(answer).toBe('старый ответ');
    expect(bridge.calls[1]).toEqual(['corvin_llm', { prompt: 'канал\n\nВопрос: вопрос', agentDir: 'D:\\x' }]);
  });

  it('passes other failures on', async () => {
    const bridge = fakeBridge(() => Promise.reject('Corvin прервал ответ'));
    await expect(askAssistant(bridge, { prompt: 'q', context: '', agentDir: 'C:\\a' })).rejects.toBe(
      'Corvin прервал ответ',
    );
    expect(bridge.calls).toHaveLength(1);
  });

  it('streams from a local model server outside the desktop host', async () => {
    const chunks = [
      'data: {"choices":[{"delta":{"content":"Прив"}}]}\n\ndata: {"choi',
      'ces":[{"delta":{"content":"ет"}}]}\n\n: keep-alive\n\ndata: [DONE]\n\n',
    ];
    const fetchImpl = vi.fn((_url: RequestInfo | URL, _init?: RequestInit) =>
      Promise.resolve(
        new Response(
          new ReadableStream({
            start(controller) {
              for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
              controller.close();
            },
          }),
        ),
      ),
    );
    const shown: string[] = [];
    const answer = await askModelServer({
      prompt: 'q',
      context: 'ctx',
      agentDir: '',
      fetchImpl: fetchImpl as unknown as typeof fetch,
      onText: (t) => shown.push(t),
    });
    expect(answer).toBe('Привет');
    expect(shown).toEqual(['Прив', 'Привет']);
    const [url, init] = fetchImpl.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:1234/v1/chat/completions');
    expect(JSON.parse(init!.body as string)).toEqual({
      model: 'corvin',
      messages: [
        { role: 'system', content: 'ctx' },
        { role: 'user', content: 'q' },
      ],
      stream: true,
    });
  });
});
