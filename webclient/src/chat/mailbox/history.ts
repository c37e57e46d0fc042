// History for a new device: it asks a few of the user's other devices once, through the mailbox,
// and they answer with the newest operations of every channel they know. Answers go only to a
// device the directory vouches for as the user's own, whatever the request claims.
import type { KeyValueStore } from '../../core/storage';
import type { Operation } from '../types';
import type { BoxDevice } from './boxKeys';
import { packBoxes, postItems, type MailItem } from './packing';
import { HISTORY_REQUEST, seal, type MailPayload } from './sealedBox';
import { SELF_CHANNEL, type MailContext } from './sender';

export const historyAskedKey = (user: string, device: string) => `ct-hist-asked:${user}:${device}`;
export const HISTORY_ASK_DEVICES = 3;
export const HISTORY_OPS_PER_CHANNEL = 300;
export const HISTORY_OP_CHARS = 30_000;
export const HISTORY_BOXES = 240;
export const HISTORY_DEVICES = 8;

export interface HistoryDeps extends MailContext {
  storage: KeyValueStore;
}

const neverLeaves = (op: Operation) => op.local === true || op.o.startsWith('local:');

export class MailboxHistory {
  /** Devices answered in this session. */
  readonly #answered = new Set<string>();

  constructor(private readonly deps: HistoryDeps) {}

  async #ownDevices(): Promise<BoxDevice[]> {
    const { me, device } = this.deps;
    const listed = (await this.deps.directory.devices([me])).get(me) ?? [];
    return listed.filter((d) => d.device_id !== device);
  }

  async #send(payloads: readonly MailPayload[], to: BoxDevice): Promise<void> {
    const items: MailItem[] = [];
    for (const payload of payloads) {
      const blob = await seal(payload, {
        sender: this.deps.me,
        recipient: this.deps.me,
        device: to.device_id,
        recipientBoxKey: to.box_key,
      });
      items.push({ to_user: this.deps.me, to_dev: to.device_id, blob });
    }
    await postItems(this.deps.api, SELF_CHANNEL, items);
  }

  /** Asks for history once per device; remembered only after the request went out. */
  async askOnce(): Promise<void> {
    const { storage, me, device } = this.deps;
    const key = historyAskedKey(me, device);
    if (storage.getItem(key)) return;
    const targets = (await this.#ownDevices()).slice(0, HISTORY_ASK_DEVICES);
    const request: MailPayload = { v: 1, ch: HISTORY_REQUEST, ops: [], req: device };
    for (const target of targets) await this.#send([request], target);
    storage.setItem(key, '1');
  }

  /** The boxes of a history answer: newest channels first, at most the box limit. */
  historyBoxes(): MailPayload[] {
    const channels: { ch: string; ops: Operation[]; last: number }[] = [];
    for (const ch of this.deps.channels()) {
      const log = this.deps.logs(ch);
      if (!log || log.size === 0 || !this.deps.roomOf(ch)) continue;
      const ops = log
        .ops()
        .filter((op) => !neverLeaves(op) && JSON.stringify(op).length < HISTORY_OP_CHARS)
        .slice(-HISTORY_OPS_PER_CHANNEL);
      if (ops.length === 0) continue;
      channels.push({ ch, ops, last: Math.max(...ops.map((op) => op.ts)) });
    }
    channels.sort((a, b) => b.last - a.last);
    const boxes: MailPayload[] = [];
    for (const { ch, ops } of channels) {
      boxes.push(...packBoxes(ch, ops, { h: 1 }).boxes);
      if (boxes.length >= HISTORY_BOXES) break;
    }
    return boxes.slice(0, HISTORY_BOXES);
  }

  /** Answers a history request of the user's device `req`. */
  async answer(req: string): Promise<void> {
    if (req === this.deps.device || this.#answered.has(req)) return;
    if (this.#answered.size >= HISTORY_DEVICES) {
      this.deps.log?.(`mailbox: history request of ${req} not answered (limit of devices reached)`);
      return;
    }
    let target = (await this.#ownDevices()).find((d) => d.device_id === req);
    if (!target && this.deps.directory.forget) {
      // A device that asks for history is usually younger than what the directory remembers.
      this.deps.directory.forget(this.deps.me);
      target = (await this.#ownDevices()).find((d) => d.device_id === req);
    }
    if (!target) {
      this.deps.log?.(`mailbox: history request of an unknown device ${req}`);
      return;
    }
    this.#answered.add(req);
    const boxes = this.historyBoxes();
    try {
      await this.#send(boxes, target);
    } catch (e) {
      this.#answered.delete(req);
      throw e;
    }
    if (boxes.length > 0) this.deps.count?.('histSent', boxes.length);
  }
}
