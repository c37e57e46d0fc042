// The local assistant Corvin as the client reaches it: through the desktop host's commands, or, in a
// plain browser, straight from a local model server.
import { Channel, type NativeBridge } from '../native/bridge';

export type AssistantState = 'ready' | 'starting' | 'stopped' | 'not_found' | 'error' | 'unavailable';

export interface AssistantStatus {
  state: AssistantState;
  message?: string;
  agent_dir?: string;
  port?: number | null;
  mode?: string | null;
  model?: string | null;
}

export const DEFAULT_AGENT_DIR = 'C:\\local_agent';
export const DEFAULT_MODEL_SERVER_URL = 'http://127.0.0.1:1234/v1/chat/completions';

const KNOWN_STATES: readonly AssistantState[] = ['ready', 'starting', 'stopped', 'not_found', 'error'];

function asStatus(value: unknown): AssistantStatus {
  if (value && typeof value === 'object') {
    const v = value as Record<string, unknown>;
    const state = KNOWN_STATES.find((s) => s === v.state);
    if (state) {
      return {
        state,
        message: typeof v.message === 'string' ? v.message : '',
        agent_dir: typeof v.agent_dir === 'string' ? v.agent_dir : undefined,
        port: typeof v.port === 'number' ? v.port : null,
        mode: typeof v.mode === 'string' ? v.mode : null,
        model: typeof v.model === 'string' ? v.model : null,
      };
    }
  }
  return { state: 'error', message: 'Corvin: непонятный ответ хоста' };
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// Outside the desktop host (no bridge) the assistant's status is "unavailable".
export async function probeAssistant(
  bridge: NativeBridge | null,
  agentDir: string,
  start: boolean,
): Promise<AssistantStatus> {
  if (!bridge) return { state: 'unavailable' };
  try {
    return asStatus(await bridge.invoke('corvin_llm_status', { agentDir, start }));
  } catch (e) {
    return { state: 'error', message: errorText(e) };
  }
}

// Detected: a bridge runs or the agent folder holds the agent.
export function isDetected(status: AssistantStatus): boolean {
  return status.state === 'ready' || status.state === 'starting' || status.state === 'stopped';
}

// A host that does not know a command answers an error naming it or saying "not found".
export function isUnknownCommand(error: unknown, command: string): boolean {
  const text = errorText(error);
  return text.includes('not found') || text.includes(command);
}

export interface AskOptions {
  prompt: string;
  context: string;
  agentDir: string;
  // Called with the whole answer so far each time it changes (empty when it is discarded).
  onText?: (text: string) => void;
  // Used only outside the desktop host.
  modelServerUrl?: string;
  fetchImpl?: typeof fetch;
  signal?: AbortSignal;
}

export async function askAssistant(bridge: NativeBridge | null, options: AskOptions): Promise<string> {
  if (!bridge) return askModelServer(options);
  let shown = '';
  const channel = new Channel<unknown>((message) => {
    if (message && typeof message === 'object' && !(message instanceof ArrayBuffer)) {
      const m = message as Record<string, unknown>;
      if (m.kind === 'delta' && typeof m.text === 'string') {
        shown += m.text;
      } else {
        shown = '';
      }
      options.onText?.(shown);
    }
  });
  try {
    return await bridge.invoke<string>('corvin_llm_stream', {
      prompt: options.prompt,
      context: options.context,
      agentDir: options.agentDir,
      onEvent: channel,
    });
  } catch (e) {
    if (!isUnknownCommand(e, 'corvin_llm_stream')) throw e;
  }
  // An older host: the plain command, with the context put in front of the question.
  const context = options.context.trim();
  const prompt = context ? `${context}\n\nВопрос: ${options.prompt}` : options.prompt;
  return bridge.invoke<string>('corvin_llm', { prompt, agentDir: options.agentDir });
}

// An OpenAI-style streamed chat request to a local model server ("data:" lines up to "[DONE]").
export async function askModelServer(options: AskOptions): Promise<string> {
  const doFetch = options.fetchImpl ?? fetch;
  const messages: { role: string; content: string }[] = [];
  if (options.context.trim()) messages.push({ role: 'system', content: options.context.trim() });
  messages.push({ role: 'user', content: options.prompt });
  const response = await doFetch(options.modelServerUrl ?? DEFAULT_MODEL_SERVER_URL, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ model: 'corvin', messages, stream: true }),
    signal: options.signal,
  });
  if (!response.ok || !response.body) throw new Error(`HTTP ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let pending = '';
  let answer = '';
  for (;;) {
    const { done, value } = await reader.read();
    pending += done ? decoder.decode() : decoder.decode(value, { stream: true });
    const lines = pending.split('\n');
    pending = done ? '' : (lines.pop() ?? '');
    for (const raw of lines) {
      const line = raw.trim();
      if (!line.startsWith('data:')) continue;
      const data = line.slice(5).trim();
      if (data === '[DONE]') return answer.trim();
      try {
        const piece = (JSON.parse(data) as { choices?: { delta?: { content?: unknown } }[] }).choices?.[0]
          ?.delta?.content;
        if (typeof piece === 'string' && piece) {
          answer += piece;
          options.onText?.(answer);
        }
      } catch {
        // a partial or foreign line: skipped
      }
    }
    if (done) return answer.trim();
  }
}
