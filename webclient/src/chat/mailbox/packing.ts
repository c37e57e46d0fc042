// Packing operations into mailbox payloads of bounded JSON size, and posting sealed items in groups.
import type { ApiClient } from '../../api/client';
import type { Operation } from '../types';
import type { MailPayload } from './sealedBox';

export const BOX_CHARS = 40_000;
export const POST_GROUP = 60;

export interface Packed {
  boxes: MailPayload[];
  /** Operations that do not fit into a box even on their own. */
  skipped: Operation[];
}

/**
 * Packs operations in order into payloads whose JSON text stays within `limit` characters. The size
 * is counted exactly: the empty payload plus each operation's JSON plus the commas between them.
 */
export function packBoxes(
  channel: string,
  ops: readonly Operation[],
  extra: Pick<MailPayload, 'h'> = {},
  limit = BOX_CHARS,
): Packed {
  const empty = (): MailPayload => ({ v: 1, ch: channel, ops: [], ...extra });
  const base = JSON.stringify(empty()).length;
  const boxes: MailPayload[] = [];
  const skipped: Operation[] = [];
  let box = empty();
  let size = base;
  for (const op of ops) {
    const len = JSON.stringify(op).length;
    if (base + len > limit) {
      skipped.push(op);
      continue;
    }
    const grown = size + len + (box.ops.length > 0 ? 1 : 0);
    if (grown > limit) {
      boxes.push(box);
      box = empty();
      box.ops.push(op);
      size = base + len;
    } else {
      box.ops.push(op);
      size = grown;
    }
  }
  if (box.ops.length > 0) boxes.push(box);
  return { boxes, skipped };
}

export interface MailItem {
  to_user: string;
  to_dev: string;
  blob: string;
}

/** Posts items in groups; the first failing group throws (earlier groups stay posted). */
export async function postItems(
  api: ApiClient,
  channelId: string,
  items: readonly MailItem[],
): Promise<void> {
  for (let i = 0; i < items.length; i += POST_GROUP) {
    await api.api.post('/api/v1/mailbox', { channel_id: channelId, items: items.slice(i, i + POST_GROUP) });
  }
}
