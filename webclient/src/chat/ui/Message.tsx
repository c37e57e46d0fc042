// One message of a list: header, reply quote, text or the inline editor, attachments, poll,
// reactions, thread link, delivery state and the actions.
import { useEffect, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { openMemberPopup } from '../../community/memberPopup';
import { useStore } from 'zustand';
import type { Attachment, DeliveryState, DerivedMessage, PollResult } from '../types';
import { attempt, useMessageEnv } from './env';
import { fileSize, percent, repliesLabel, timeLabel, timeOf } from './format';

export const QUICK_EMOJI = ['👍', '❤️', '😂', '😮', '😢', '🔥', '🎉', '👀'];

const DELIVERY_TEXT: Record<DeliveryState, string> = {
  pending: 'Отправляется',
  delivered: '✓',
  mailQueued: 'В почтовом ящике',
  sendFailed: 'Не отправлено',
};

export function MessageRow({
  m,
  head,
  highlight,
  onJump,
}: {
  m: DerivedMessage;
  head: boolean;
  highlight: boolean;
  onJump: (id: string) => void;
}) {
  const env = useMessageEnv();
  const [editing, setEditing] = useState(false);
  const [picker, setPicker] = useState(false);
  const own = m.author_id === env.me;
  const delivery = own ? env.delivery[m.id] : undefined;
  const replied = m.reply_to_id ? env.byId(m.reply_to_id) : undefined;
  const name = env.nameOf(m.author_id, m.author_name);
  const at = timeOf(m);
  const showAuthor = (e: MouseEvent, kind: 'card' | 'menu') =>
    openMemberPopup({
      userId: m.author_id,
      guildId: null,
      channelId: env.channel,
      kind,
      x: e.clientX,
      y: e.clientY,
      name,
    });
  return (
    <div
      className={`msg${head ? ' head' : ''}${highlight ? ' highlight' : ''}`}
      data-testid="message"
      data-message-id={m.id}
      data-author-id={m.author_id}
      data-delivery={delivery}
      // Focusable so that its actions open from the keyboard; a reader names it by its author.
      role="article"
      aria-label={name}
      tabIndex={0}
    >
      {m.reply_to_id && (
        <button className="reply-quote" onClick={() => m.reply_to_id && onJump(m.reply_to_id)}>
          <span aria-hidden="true">↪ </span>
          {replied ? (
            <>
              <b data-i18n-skip="">{env.nameOf(replied.author_id, replied.author_name)}</b>{' '}
              <span data-i18n-skip="">{replied.content.slice(0, 120)}</span>
            </>
          ) : (
            'Сообщение удалено'
          )}
        </button>
      )}
      {head && (
        <div className="msg-head">
          <button
            type="button"
            className="msg-author link"
            aria-label={`Профиль: ${name}`}
            onClick={(e) => showAuthor(e, 'card')}
            onContextMenu={(e) => {
              e.preventDefault();
              showAuthor(e, 'menu');
            }}
          >
            <span data-i18n-skip="">{name}</span>
          </button>
          <time dateTime={m.created_at}>{timeLabel(at)}</time>
        </div>
      )}
      {m.forwarded && <div className="msg-forwarded">{`Переслано от ${m.forwarded.n}`}</div>}
      {editing ? (
        <EditBox m={m} onDone={() => setEditing(false)} />
      ) : (
        <div className="msg-body">
          {m.title && (
            <div className="msg-title" data-i18n-skip="">
              {m.title}
            </div>
          )}
          <span data-testid="message-text" data-i18n-skip="">
            {m.content}
          </span>
          {m.edited_at && <span className="edited"> (изменено)</span>}
        </div>
      )}
      {m.attachments.map((a) => (
        <AttachmentView key={a.id || a.hash} a={a} />
      ))}
      {m.poll && <PollView m={m} poll={m.poll} />}
      {m.reactions.length > 0 && (
        <div className="reactions">
          {m.reactions.map((r) => (
            <button
              key={r.emoji}
              className={`reaction${r.me ? ' own' : ''}`}
              data-testid="reaction"
              data-emoji={r.emoji}
              aria-pressed={r.me}
              onClick={() => attempt(env, () => env.service.react(env.channel, m.id, r.emoji))}
            >
              {`${r.emoji} ${r.count}`}
            </button>
          ))}
        </div>
      )}
      {(m.thread_count ?? 0) > 0 && (
        <button className="link thread-link" data-testid="thread-link" onClick={() => env.onOpenThread(m.id)}>
          {repliesLabel(m.thread_count ?? 0)}
        </button>
      )}
      {delivery && delivery !== 'delivered' && (
        <div className={`delivery ${delivery}`}>
          {DELIVERY_TEXT[delivery]}
          {delivery === 'sendFailed' && (
            <button
              className="link"
              data-testid="msg-retry"
              onClick={() => attempt(env, () => env.service.retry(env.channel))}
            >
              Повторить
            </button>
          )}
        </div>
      )}
      {delivery === 'delivered' && (
        <span className="delivery delivered" title="Доставлено">
          {DELIVERY_TEXT.delivered}
        </span>
      )}
      <div className="msg-actions" role="toolbar" aria-label="Действия с сообщением">
        <button data-testid="msg-reply" title="Ответить" aria-label="Ответить" onClick={() => env.onReply(m)}>
          ↩
        </button>
        <button
          data-testid="msg-react"
          title="Реакция"
          aria-label="Реакция"
          aria-expanded={picker}
          onClick={() => setPicker(!picker)}
        >
          ☺
        </button>
        {!m.thread_id && (
          <button
            data-testid="msg-thread"
            title="Создать ветку"
            aria-label="Создать ветку"
            onClick={() => env.onStartThread(m)}
          >
            ☰
          </button>
        )}
        {env.canPin && (
          <button
            data-testid="msg-pin"
            title={m.pinned ? 'Открепить' : 'Закрепить'}
            aria-label={m.pinned ? 'Открепить' : 'Закрепить'}
            onClick={() => attempt(env, () => env.service.pin(env.channel, m.id, !m.pinned))}
          >
            📌
          </button>
        )}
        {own && (
          <button
            data-testid="msg-edit"
            title="Изменить"
            aria-label="Изменить"
            onClick={() => setEditing(true)}
          >
            ✎
          </button>
        )}
        {(own || env.canModerate) && (
          <button
            data-testid="msg-delete"
            title="Удалить"
            aria-label="Удалить"
            onClick={() => attempt(env, () => env.service.remove(env.channel, m.id))}
          >
            🗑
          </button>
        )}
      </div>
      {picker && (
        <div className="emoji-picker" role="menu" aria-label="Выберите реакцию">
          {QUICK_EMOJI.map((e) => (
            <button
              key={e}
              role="menuitem"
              data-testid="emoji"
              onClick={() => {
                setPicker(false);
                attempt(env, () => env.service.react(env.channel, m.id, e));
              }}
            >
              {e}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function EditBox({ m, onDone }: { m: DerivedMessage; onDone: () => void }) {
  const env = useMessageEnv();
  const [text, setText] = useState(m.content);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onDone();
    } else if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      const t = text.trim();
      if (t && t !== m.content) attempt(env, () => env.service.edit(env.channel, m.id, t));
      onDone();
    }
  };
  return (
    <textarea
      className="input edit-box"
      data-testid="edit-box"
      aria-label="Изменить сообщение"
      value={text}
      autoFocus
      rows={Math.min(8, text.split('\n').length)}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={onKey}
    />
  );
}

function PollView({ m, poll }: { m: DerivedMessage; poll: PollResult }) {
  const env = useMessageEnv();
  const choose = (i: number) => {
    let next: number[];
    if (poll.multi)
      next = poll.mine.includes(i) ? poll.mine.filter((x) => x !== i) : [...poll.mine, i].sort();
    else next = poll.mine.length === 1 && poll.mine[0] === i ? [] : [i];
    attempt(env, () => env.service.vote(env.channel, m.id, next));
  };
  return (
    <div className="poll" role="group" aria-label={poll.q}>
      <div className="poll-q" data-i18n-skip="">
        {poll.q}
      </div>
      {poll.opts.map((o, i) => {
        const p = percent(poll.counts[i] ?? 0, poll.voters);
        const mine = poll.mine.includes(i);
        return (
          <button
            key={i}
            className={`poll-option${mine ? ' own' : ''}`}
            data-testid="poll-option"
            data-index={i}
            aria-pressed={mine}
            onClick={() => choose(i)}
            style={{ backgroundSize: `${p}% 100%` }}
          >
            <span className="poll-text" data-i18n-skip="">
              {o}
            </span>
            <span className="poll-count">{`${poll.counts[i] ?? 0} · ${p}%`}</span>
          </button>
        );
      })}
      <div className="hint">
        {poll.multi
          ? `Проголосовали: ${poll.voters} · можно выбрать несколько`
          : `Проголосовали: ${poll.voters}`}
      </div>
    </div>
  );
}

const isImage = (a: Attachment) => a.content_type.startsWith('image/');
/** Pictures up to this size travel as relay blobs and are cheap to fetch. */
const AUTO_LOAD_BYTES = 25 * 1024 * 1024;

function AttachmentView({ a }: { a: Attachment }) {
  const env = useMessageEnv();
  const progress = useStore(env.store, (s) => s.files[a.hash]);
  const [full, setFull] = useState<string | null>(null);
  const image = isImage(a);
  // Large pictures come from peers on request; smaller ones load as they scroll into view.
  const [wanted, setWanted] = useState(a.size_bytes <= AUTO_LOAD_BYTES);
  useEffect(() => {
    if (!image || !wanted) return;
    let live = true;
    env.images
      .get(a.hash, () => env.service.fetchFile(a))
      .then(
        (u) => live && setFull(u),
        () => undefined,
      );
    return () => {
      live = false;
    };
  }, [env, a, image, wanted]);
  const status = progress?.error ?? progress?.status;
  const loading = progress && !progress.error ? `${Math.floor(progress.fraction * 100)}%` : null;
  if (image) {
    const src = full ?? a.thumb;
    return (
      <figure className="attachment image">
        {src ? (
          <img
            onClick={() => setWanted(true)}
            data-testid="attachment-image"
            src={src}
            alt={a.filename}
            width={a.width}
            height={a.height}
            data-full={full ? 'true' : 'false'}
          />
        ) : (
          <button
            className="attachment-placeholder"
            data-testid="attachment-image"
            aria-label={a.filename}
            onClick={() => setWanted(true)}
          >
            {a.filename}
          </button>
        )}
        {!full && (loading || status) && <figcaption className="hint">{status ?? loading}</figcaption>}
      </figure>
    );
  }
  const download = () =>
    attempt(env, async () => {
      const blob = await env.service.fetchFile(a);
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = a.filename;
      link.click();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
    });
  return (
    <div className="attachment file">
      <span aria-hidden="true">📄</span>
      <a
        href={a.url}
        data-testid="attachment-download"
        download={a.filename}
        data-i18n-skip=""
        onClick={(e) => {
          e.preventDefault();
          download();
        }}
      >
        {a.filename}
      </a>
      <span className="hint">{fileSize(a.size_bytes)}</span>
      {progress && (
        <span className="hint" data-testid="attachment-progress">
          {status ?? loading}
        </span>
      )}
      {progress && !progress.error && (
        <progress max={1} value={progress.fraction} aria-label={`Загрузка ${a.filename}`} />
      )}
    </div>
  );
}
