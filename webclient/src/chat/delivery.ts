// How far the user's own operations got: acknowledged by a peer, handed to the mailbox, or stuck.
import { isLocalOp } from './operation';
import type { DeliveryOf } from './ports';

export const deliveryOf: DeliveryOf = (op, ownOrigin, marks) => {
  if (op.o !== ownOrigin || isLocalOp(op)) return 'delivered';
  if (op.s <= (marks.delivered[op.ch] ?? 0)) return 'delivered';
  if (op.s <= (marks.mailQueued[op.ch] ?? 0)) return 'mailQueued';
  if (marks.failed[op.ch]?.has(op.s)) return 'sendFailed';
  return 'pending';
};
