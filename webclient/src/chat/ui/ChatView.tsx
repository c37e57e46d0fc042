// A text channel or a direct conversation: the message list, who is typing, the composer, and the
// pins and thread panels beside them.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import type { Clock } from '../../core/viewModel';
import { P } from '../../perms/bits';
import { channelPermissions, isTimedOut, mayPin, memberOf } from '../../perms/snapshot';
import { useChat, useServices } from '../../ui/hooks';
import { useMessaging } from '../../ui/services';
import { emptyChannelView, type ChannelView } from '../store';
import type { ChannelEntry, DerivedMessage } from '../types';
import { Composer } from './Composer';
import { ThreadDialog } from './dialogs';
import { attempt, ImageUrls, MessageEnvProvider, useMessageEnv, type MessageEnv } from './env';
import { buildRows, typingText } from './format';
import { MessageList, type ListControl } from './MessageList';
import { useNameOf, type NameOf } from './names';

const EMPTY_VIEW: ChannelView = emptyChannelView();

/** What the user may do in a server channel; everything in a conversation (null guild). */
export interface ChannelRights {
  canModerate: boolean;
  canPin: boolean;
  /** Why the user may not post, or null. */
  postRefusal: string | null;
}

function useRights(guildId: string | null, channel: string, me: string): ChannelRights {
  const { snapshots } = useServices();
  const snap = useSyncExternalStore(
    (fn) => snapshots.subscribe(fn),
    () => (guildId ? snapshots.get(guildId) : undefined),
  );
  // Time-outs are judged as of opening the view; opening it again looks afresh.
  const [now] = useState(() => Date.now());
  return useMemo(() => {
    if (!snap || !me) return { canModerate: false, canPin: true, postRefusal: null };
    const p = channelPermissions(snap, me, channel, now);
    const refusal = isTimedOut(memberOf(snap, me), now)
      ? 'Вы не можете писать, пока действует тайм-аут'
      : (p & P.SEND_MESSAGES) === 0
        ? 'У вас нет права писать в этом канале'
        : null;
    return { canModerate: (p & P.MANAGE_MESSAGES) !== 0, canPin: mayPin(p), postRefusal: refusal };
  }, [snap, me, channel, now]);
}

export function ChatView({
  channel,
  guildId,
  title,
  placeholder,
  clock,
}: {
  channel: string;
  guildId: string | null;
  title: string;
  placeholder: string;
  clock?: Clock;
}) {
  const { service, store } = useMessaging();
  const { chat } = useServices();
  const view = useStore(store, (s) => s.channels[channel]) ?? EMPTY_VIEW;
  const me = useChat((s) => s.me) ?? '';
  const nameOf = useNameOf(guildId);
  const rights = useRights(guildId, channel, me);
  const [reply, setReply] = useState<DerivedMessage | null>(null);
  const [threadRoot, setThreadRoot] = useState<string | null>(null);
  const [newThreadOn, setNewThreadOn] = useState<DerivedMessage | null>(null);
  const [pinsOpen, setPinsOpen] = useState(false);
  const list = useRef<ListControl>(null);
  const [images] = useState(() => new ImageUrls());
  useEffect(() => () => images.dispose(), [images]);

  useEffect(() => service.open(channel), [service, channel]);

  const byId = useMemo(() => {
    const map = new Map<string, DerivedMessage>();
    for (const e of view.entries) if (e.kind === 'message') map.set(e.message.id, e.message);
    for (const replies of Object.values(view.threads)) for (const m of replies) map.set(m.id, m);
    return map;
  }, [view.entries, view.threads]);
  const rows = useMemo(() => buildRows(view.entries), [view.entries]);

  const env: MessageEnv = useMemo(
    () => ({
      channel,
      me,
      nameOf,
      service,
      store,
      canModerate: rights.canModerate,
      canPin: rights.canPin,
      byId: (id) => byId.get(id),
      delivery: view.delivery,
      onReply: setReply,
      onStartThread: setNewThreadOn,
      onOpenThread: setThreadRoot,
      fail: (text) => chat.getState().notify(text, 'error'),
      images,
    }),
    [channel, me, nameOf, service, store, rights, byId, view.delivery, chat, images],
  );
  const root = threadRoot ? byId.get(threadRoot) : undefined;

  return (
    <MessageEnvProvider value={env}>
      <div className="chat">
        <section className="chat-main" aria-label={title}>
          <div className="chat-tools">
            {view.syncing && <span className="hint">Синхронизация…</span>}
            <button
              className="btn small secondary"
              aria-expanded={pinsOpen}
              data-testid="pins-toggle"
              onClick={() => setPinsOpen(!pinsOpen)}
            >
              {`Закреплённые${view.pins.length ? ` (${view.pins.length})` : ''}`}
            </button>
          </div>
          <MessageList rows={rows} label={title} control={list} />
          <TypingLine channel={channel} me={me} nameOf={nameOf} />
          <Composer
            channel={channel}
            placeholder={placeholder}
            disabledReason={rights.postRefusal}
            reply={reply}
            replyName={reply ? nameOf(reply.author_id, reply.author_name) : ''}
            onCancelReply={() => setReply(null)}
            clock={clock}
          />
        </section>
        {pinsOpen && (
          <PinsPanel
            pins={view.pins}
            onJump={(id) => list.current?.scrollTo(id)}
            onClose={() => setPinsOpen(false)}
          />
        )}
        {threadRoot && root && (
          <ThreadPanel
            root={root}
            replies={view.threads[threadRoot] ?? []}
            onClose={() => setThreadRoot(null)}
            clock={clock}
            postRefusal={rights.postRefusal}
          />
        )}
        {newThreadOn && (
          <ThreadDialog
            onClose={() => setNewThreadOn(null)}
            onCreate={async (name, text) => {
              await service.send(channel, text, { thread: newThreadOn.id, threadName: name });
              setThreadRoot(newThreadOn.id);
            }}
          />
        )}
      </div>
    </MessageEnvProvider>
  );
}

export function TypingLine({ channel, me, nameOf }: { channel: string; me: string; nameOf: NameOf }) {
  const typing = useChat((s) => s.typing[channel]);
  const names = Object.entries(typing ?? {})
    .filter(([user]) => user !== me)
    .sort((a, b) => a[1] - b[1])
    .map(([user]) => nameOf(user));
  return (
    <div className="typing" data-testid="typing" aria-live="polite">
      {typingText(names)}
    </div>
  );
}

function PinsPanel({
  pins,
  onJump,
  onClose,
}: {
  pins: DerivedMessage[];
  onJump: (id: string) => void;
  onClose: () => void;
}) {
  const env = useMessageEnv();
  return (
    <aside className="side-panel" data-testid="pins" aria-label="Закреплённые сообщения">
      <header>
        <h3>Закреплённые сообщения</h3>
        <button className="link" aria-label="Закрыть" onClick={onClose}>
          ✕
        </button>
      </header>
      {pins.length === 0 && <p className="hint">Здесь пока ничего нет.</p>}
      <ul className="pins">
        {pins.map((m) => (
          <li key={m.id} data-testid="pinned" data-message-id={m.id}>
            <button className="link pin-jump" onClick={() => onJump(m.id)}>
              <b data-i18n-skip="">{env.nameOf(m.author_id, m.author_name)}</b>{' '}
              <span data-i18n-skip="">{m.content.slice(0, 200)}</span>
            </button>
            {env.canPin && (
              <button
                className="link"
                aria-label="Открепить"
                onClick={() => attempt(env, () => env.service.pin(env.channel, m.id, false))}
              >
                Открепить
              </button>
            )}
          </li>
        ))}
      </ul>
    </aside>
  );
}

function ThreadPanel({
  root,
  replies,
  onClose,
  clock,
  postRefusal,
}: {
  root: DerivedMessage;
  replies: DerivedMessage[];
  onClose: () => void;
  clock?: Clock;
  postRefusal: string | null;
}) {
  const env = useMessageEnv();
  const [reply, setReply] = useState<DerivedMessage | null>(null);
  const name = root.thread_name ?? replies.find((m) => m.thread_name)?.thread_name ?? 'Ветка';
  const rows = useMemo(() => {
    const entries: ChannelEntry[] = [root, ...replies].map((message) => ({ kind: 'message', message }));
    return buildRows(entries);
  }, [root, replies]);
  const inner = useMemo(() => ({ ...env, onReply: setReply }), [env]);
  return (
    <MessageEnvProvider value={inner}>
      <aside className="side-panel thread-panel" data-testid="thread-panel" aria-label={`Ветка «${name}»`}>
        <header>
          <h3 data-i18n-skip="">{name}</h3>
          <button className="link" aria-label="Закрыть ветку" onClick={onClose}>
            ✕
          </button>
        </header>
        <MessageList rows={rows} label={`Ветка «${name}»`} emptyText="" />
        <Composer
          channel={env.channel}
          thread={root.id}
          placeholder="Ответить в ветке"
          allowPoll={false}
          disabledReason={postRefusal}
          reply={reply}
          replyName={reply ? env.nameOf(reply.author_id, reply.author_name) : ''}
          onCancelReply={() => setReply(null)}
          clock={clock}
        />
      </aside>
    </MessageEnvProvider>
  );
}
