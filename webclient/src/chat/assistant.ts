// The "!corvin" prefix: a question to the local assistant whose answer grows in a placeholder
// message. Both stay on this device.
import { askAssistant } from '../assistant/localAssistant';
import type { Clock } from '../core/viewModel';
import type { NativeBridge } from '../native/bridge';
import type { AskAssistant } from './deps';
import type { Operation } from './types';

export const ASSISTANT_PREFIX = '!corvin';
/** The assistant's pseudo-user. */
export const ASSISTANT_USER = 'corvin';
export const ASSISTANT_NAME = 'Corvin';
/** The growing answer is written at most this often. */
export const ANSWER_EDIT_MS = 250;
const CONTEXT_MESSAGES = 20;

/** The question when the text starts with the prefix, else null. */
export function assistantQuestion(text: string): string | null {
  const t = text.trimStart();
  if (t.slice(0, ASSISTANT_PREFIX.length).toLowerCase() !== ASSISTANT_PREFIX) return null;
  return t.slice(ASSISTANT_PREFIX.length).trim();
}

/** The channel's latest messages as "<author>: <text>" lines, oldest first. */
export function assistantContext(ops: readonly Operation[], limit = CONTEXT_MESSAGES): string {
  const lines: string[] = [];
  for (let i = ops.length - 1; i >= 0 && lines.length < limit; i--) {
    const op = ops[i]!;
    if (op.k === 'msg' && typeof op.text === 'string' && op.text.trim())
      lines.push(`${op.nm ?? op.a}: ${op.text}`);
  }
  return lines.reverse().join('\n');
}

/** Writes a growing text at most every ANSWER_EDIT_MS, the last version always. */
export class ThrottledWriter {
  private lastAt = -Infinity;
  private pending: string | null = null;
  private timer: unknown = null;
  private written: string | null = null;

  constructor(
    private readonly clock: Clock,
    private readonly now: () => number,
    private readonly write: (text: string) => void,
  ) {}

  update(text: string): void {
    this.pending = text;
    if (this.timer !== null) return;
    const wait = this.lastAt + ANSWER_EDIT_MS - this.now();
    if (wait <= 0) this.flush();
    else this.timer = this.clock.setTimeout(() => this.flush(), wait);
  }

  finish(text: string): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    this.pending = text;
    this.flush();
  }

  private flush(): void {
    this.timer = null;
    const text = this.pending;
    this.pending = null;
    if (text === null || text === this.written) return;
    this.lastAt = this.now();
    this.written = text;
    this.write(text);
  }
}

/** The engine's assistant request over the local assistant (the desktop host, or a model server). */
export function localAsk(bridge: NativeBridge | null, agentDir: () => string): AskAssistant {
  return ({ prompt, context, onText }) =>
    askAssistant(bridge, { prompt, context, agentDir: agentDir(), onText });
}
