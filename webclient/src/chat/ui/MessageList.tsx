// A message list that stays smooth with thousands of messages: only the rows near the viewport are
// rendered, between two spacers sized from measured (or estimated) row heights. The list follows new
// messages while the reader is at the bottom and otherwise keeps the row under the reader in place.
import {
  memo,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Ref,
} from 'react';
import type { Row } from './format';
import { useMessageEnv } from './env';
import { MessageRow } from './Message';
import { layout, rowAt, totalHeight, visibleRange } from './windowing';

const OVERSCAN_PX = 600;
/** How close to the end still counts as "at the bottom". */
const BOTTOM_SLACK_PX = 48;

export function estimateRow(r: Row): number {
  if (r.kind === 'day') return 36;
  if (r.kind === 'pin') return 30;
  const m = r.message;
  let h = r.head ? 58 : 26;
  h += Math.floor(m.content.length / 90) * 20;
  if (m.attachments.length) h += 120 * m.attachments.length;
  if (m.poll) h += 40 + 34 * m.poll.opts.length;
  if (m.reactions.length) h += 30;
  if (m.reply_to_id) h += 22;
  return h;
}

/** The scroll position that shows the end of the list (the computed one where nothing is laid out). */
const bottomOf = (el: HTMLElement, computed: number) =>
  Math.max(0, el.scrollHeight > el.clientHeight ? el.scrollHeight - el.clientHeight : computed);

/** Lets the owner scroll the list to a message (pins, replies in other panels). */
export interface ListControl {
  scrollTo(id: string): void;
}

export function MessageList({
  rows,
  label,
  control,
  emptyText = 'Сообщений пока нет. Напишите первым!',
}: {
  rows: Row[];
  label: string;
  control?: Ref<ListControl>;
  emptyText?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const [view, setView] = useState({ top: 0, height: 0 });
  const pinned = useRef(true);
  const anchor = useRef<{ key: string; delta: number } | null>(null);
  const [unseen, setUnseen] = useState(false);
  const [highlight, setHighlight] = useState<string | null>(null);

  const keys = useMemo(() => rows.map((r) => r.key), [rows]);
  const indexOf = useMemo(() => new Map(keys.map((k, i) => [k, i])), [keys]);
  const lay = useMemo(() => layout(keys, heights, (i) => estimateRow(rows[i]!)), [keys, rows, heights]);
  const total = totalHeight(lay);
  const viewport = view.height || window.innerHeight;
  const [start, end] = visibleRange(lay, view.top, viewport, OVERSCAN_PX);

  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    const top = el.scrollTop;
    const height = el.clientHeight || window.innerHeight;
    pinned.current = top + height >= total - BOTTOM_SLACK_PX;
    if (pinned.current) setUnseen(false);
    const i = rowAt(lay, top);
    const key = keys[i];
    anchor.current = key === undefined ? null : { key, delta: lay.offsets[i]! - top };
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  };

  // Something new at the end: the user's own message brings the list down to it; someone else's,
  // while the reader is further up, offers a jump. Runs before the effect below places the list.
  const env = useMessageEnv();
  const lastRow = rows[rows.length - 1];
  const lastSeen = useRef(lastRow?.key);
  useLayoutEffect(() => {
    const key = lastRow?.key;
    const arrived = key !== lastSeen.current && lastSeen.current !== undefined && !pinned.current;
    lastSeen.current = key;
    const own = lastRow?.kind === 'message' && lastRow.message.author_id === env.me;
    if (arrived && own) pinned.current = true;
    if (arrived && !own) setUnseen(true);
  }, [lastRow, env.me]);

  // Measure what was rendered, then put the scroll position back where the reader expects it.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let next: Map<string, number> | null = null;
    for (const node of el.querySelectorAll<HTMLElement>(':scope > .rows > [data-key]')) {
      const h = node.offsetHeight;
      const key = node.dataset.key!;
      if (h > 0 && heights.get(key) !== h) (next ??= new Map(heights)).set(key, h);
    }
    if (next) {
      setHeights(next);
      return;
    }
    let top: number | null = null;
    if (pinned.current) top = bottomOf(el, total - viewport);
    else if (anchor.current) {
      const i = indexOf.get(anchor.current.key);
      if (i !== undefined) top = Math.max(0, lay.offsets[i]! - anchor.current.delta);
    }
    if (top === null) return;
    if (Math.abs(el.scrollTop - top) >= 1) el.scrollTop = top;
    const height = el.clientHeight || window.innerHeight;
    setView((v) => (v.top === top && v.height === height ? v : { top, height }));
  }, [heights, lay, total, viewport, indexOf, start, end]);

  // The list changes size with the window, and rows with images loading: measure again.
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      const height = el.clientHeight;
      setView((v) => (height > 0 && v.height !== height ? { ...v, height } : v));
      setHeights((h) => {
        let next: Map<string, number> | null = null;
        for (const node of el.querySelectorAll<HTMLElement>(':scope > .rows > [data-key]')) {
          const nh = node.offsetHeight;
          if (nh > 0 && h.get(node.dataset.key!) !== nh) (next ??= new Map(h)).set(node.dataset.key!, nh);
        }
        return next ?? h;
      });
    });
    ro.observe(el);
    const rowsEl = el.querySelector('.rows');
    if (rowsEl) ro.observe(rowsEl);
    return () => ro.disconnect();
  }, []);

  const scrollTo = useCallback(
    (id: string) => {
      const i = indexOf.get(id);
      if (i === undefined) return;
      pinned.current = false;
      const top = Math.max(0, lay.offsets[i]! - viewport / 3);
      anchor.current = { key: id, delta: lay.offsets[i]! - top };
      setHighlight(id);
      const el = ref.current;
      if (el) el.scrollTop = top;
      setView({ top, height: viewport });
    },
    [indexOf, lay, viewport],
  );
  useImperativeHandle(control, () => ({ scrollTo }), [scrollTo]);

  const toBottom = () => {
    pinned.current = true;
    setUnseen(false);
    const el = ref.current;
    const top = el ? bottomOf(el, total - viewport) : Math.max(0, total - viewport);
    if (el) el.scrollTop = top;
    setView({ top, height: viewport });
  };

  return (
    <div className="message-list-wrap">
      <div
        ref={ref}
        className="message-list"
        data-testid="message-list"
        role="log"
        aria-label={label}
        onScroll={onScroll}
      >
        {rows.length === 0 && <p className="empty-list">{emptyText}</p>}
        <div className="rows">
          <div style={{ height: lay.offsets[start] ?? 0 }} aria-hidden="true" />
          {rows.slice(start, end).map((r) => (
            <RowView key={r.key} row={r} highlight={highlight === r.key} onJump={scrollTo} />
          ))}
          <div style={{ height: total - (lay.offsets[end] ?? total) }} aria-hidden="true" />
        </div>
      </div>
      {unseen && (
        <button className="btn small jump-new" data-testid="jump-new" onClick={toBottom}>
          Новые сообщения ↓
        </button>
      )}
    </div>
  );
}

const RowView = memo(function RowView({
  row,
  highlight,
  onJump,
}: {
  row: Row;
  highlight: boolean;
  onJump: (id: string) => void;
}) {
  const env = useMessageEnv();
  return (
    <div data-key={row.key} className="row-slot">
      {row.kind === 'day' && (
        <div className="day-sep" role="separator" data-testid="day-separator">
          <span>{row.label}</span>
        </div>
      )}
      {row.kind === 'pin' && (
        <button className="pin-notice" data-testid="pin-notice" onClick={() => onJump(row.messageId)}>
          <span aria-hidden="true">📌 </span>
          {`${env.nameOf(row.by)} закрепляет сообщение`}
        </button>
      )}
      {row.kind === 'message' && (
        <MessageRow m={row.message} head={row.head} highlight={highlight} onJump={onJump} />
      )}
    </div>
  );
});
