// The message composer: Enter sends, Shift+Enter breaks the line; files come from the picker, a drop
// or the clipboard; a reply chip, poll creation and the typing notice.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent } from 'react';
import type { Clock } from '../../core/viewModel';
import { useMessaging } from '../../ui/services';
import { useViewModel } from '../../ui/useViewModel';
import type { Attachment, DerivedMessage } from '../types';
import { fileSize } from './format';
import { PollDialog } from './dialogs';
import { TypingNotice } from './typingNotice';
import { COMPOSE_INSERT_EVENT } from '../../community/memberActions';

interface Pending {
  key: number;
  name: string;
  size: number;
  att: Attachment | null;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function Composer({
  channel,
  placeholder,
  disabledReason = null,
  reply = null,
  replyName = '',
  onCancelReply,
  thread,
  allowPoll = true,
  clock,
}: {
  channel: string;
  placeholder: string;
  /** Why the user may not post here; the composer is disabled while set. */
  disabledReason?: string | null;
  reply?: DerivedMessage | null;
  replyName?: string;
  onCancelReply?: () => void;
  /** Posts into this thread. */
  thread?: string;
  allowPoll?: boolean;
  clock?: Clock;
}) {
  const { service } = useMessaging();
  const [text, setText] = useState('');
  const [files, setFiles] = useState<Pending[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [poll, setPoll] = useState(false);
  const [dragging, setDragging] = useState(false);
  const seq = useRef(0);
  const input = useRef<HTMLInputElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  // Choosing a message to answer puts the cursor where the answer goes.
  useEffect(() => {
    if (reply) area.current?.focus();
  }, [reply]);
  // A mention chosen on a profile card or a member menu lands at the end of the draft.
  useEffect(() => {
    const onInsert = (e: Event) => {
      const add = (e as CustomEvent<unknown>).detail;
      if (typeof add !== 'string' || disabledReason !== null) return;
      setText((t) => (t && !t.endsWith(' ') ? `${t} ${add}` : t + add));
      area.current?.focus();
    };
    window.addEventListener(COMPOSE_INSERT_EVENT, onInsert);
    return () => window.removeEventListener(COMPOSE_INSERT_EVENT, onInsert);
  }, [disabledReason]);
  const [, typing] = useViewModel(
    () => new TypingNotice(() => service.typing(channel), clock),
    [service, channel],
  );
  const disabled = disabledReason !== null;
  const adding = files.some((f) => !f.att);

  const addFiles = (list: Iterable<File>) => {
    if (disabled) return;
    for (const file of list) {
      const key = ++seq.current;
      setFiles((fs) => [...fs, { key, name: file.name, size: file.size, att: null }]);
      service.attach(file).then(
        (att) => setFiles((fs) => fs.map((f) => (f.key === key ? { ...f, att } : f))),
        (e: unknown) => {
          setFiles((fs) => fs.filter((f) => f.key !== key));
          setNotice(errorText(e));
        },
      );
    }
  };

  const send = () => {
    const body = text.trim();
    const attachments = files.flatMap((f) => (f.att ? [f.att] : []));
    if (disabled || adding || (!body && !attachments.length)) return;
    setText('');
    setFiles([]);
    setNotice(null);
    typing.sent();
    onCancelReply?.();
    const options = {
      ...(reply ? { reply: reply.id } : {}),
      ...(attachments.length ? { attachments } : {}),
      ...(thread ? { thread } : {}),
    };
    service.send(channel, body, options).catch((e: unknown) => {
      setText((t) => t || body);
      setNotice(errorText(e));
    });
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    } else if (e.key === 'Escape' && reply) onCancelReply?.();
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const list = Array.from(e.clipboardData?.files ?? []);
    if (!list.length) return;
    e.preventDefault();
    addFiles(list);
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    setDragging(false);
    addFiles(Array.from(e.dataTransfer?.files ?? []));
  };

  return (
    <div
      className={`composer${dragging ? ' dragging' : ''}`}
      onDragOver={(e) => {
        if (disabled) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      {reply && (
        <div className="chip reply-chip" data-testid="reply-chip">
          <span>{`В ответ ${replyName}`}</span>
          <span className="hint" data-i18n-skip="">
            {reply.content.slice(0, 80)}
          </span>
          <button className="link" aria-label="Отменить ответ" onClick={onCancelReply}>
            ✕
          </button>
        </div>
      )}
      {files.length > 0 && (
        <ul className="chips" aria-label="Вложения">
          {files.map((f) => (
            <li key={f.key} className="chip" data-testid="composer-attachment">
              <span data-i18n-skip="">{f.name}</span>
              <span className="hint">{f.att ? fileSize(f.size) : 'Добавляем…'}</span>
              <button
                className="link"
                aria-label={`Убрать ${f.name}`}
                onClick={() => setFiles((fs) => fs.filter((x) => x.key !== f.key))}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      {notice && (
        <div className="notice error" role="alert" data-testid="composer-notice">
          {notice}
          <button className="link" aria-label="Закрыть" onClick={() => setNotice(null)}>
            ✕
          </button>
        </div>
      )}
      {disabled && <div className="hint composer-reason">{disabledReason}</div>}
      <div className="composer-row">
        <button
          className="btn small secondary"
          aria-label="Прикрепить файл"
          title="Прикрепить файл"
          disabled={disabled}
          onClick={() => input.current?.click()}
        >
          +
        </button>
        <input
          ref={input}
          type="file"
          multiple
          hidden
          data-testid="composer-file"
          onChange={(e) => {
            addFiles(Array.from(e.target.files ?? []));
            e.target.value = '';
          }}
        />
        <textarea
          ref={area}
          className="input composer-text"
          data-testid="composer"
          aria-label={placeholder}
          placeholder={disabled ? (disabledReason ?? '') : placeholder}
          rows={Math.min(8, Math.max(1, text.split('\n').length))}
          value={text}
          disabled={disabled}
          onChange={(e) => {
            setText(e.target.value);
            if (e.target.value.trim()) typing.typed();
          }}
          onKeyDown={onKey}
          onPaste={onPaste}
        />
        {allowPoll && (
          <button
            className="btn small secondary"
            data-testid="composer-poll"
            aria-label="Создать опрос"
            title="Создать опрос"
            disabled={disabled}
            onClick={() => setPoll(true)}
          >
            📊
          </button>
        )}
      </div>
      {poll && (
        <PollDialog
          onClose={() => setPoll(false)}
          onCreate={(p) => service.send(channel, '', { poll: p, ...(thread ? { thread } : {}) })}
        />
      )}
    </div>
  );
}
