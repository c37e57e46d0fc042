// Test fixtures: derived messages and a recording chat service.
import { vi } from 'vitest';
import type { ChatService } from '../service';
import type { ChannelEntry, DerivedMessage } from '../types';

/** Noon local time, so day labels do not depend on the machine's time zone. */
export const NOON = new Date(2026, 11, 15, 12, 0).getTime();
export const MIN = 60_000;

export function message(id: string, patch: Partial<DerivedMessage> & { at?: number } = {}): DerivedMessage {
  const { at = NOON, ...rest } = patch;
  return {
    id,
    channel_id: 'c1',
    author_id: 'anna',
    content: `text ${id}`,
    created_at: new Date(at).toISOString(),
    edited_at: null,
    reactions: [],
    attachments: [],
    reply_to_id: null,
    nonce: null,
    is_webhook: false,
    thread_id: null,
    thread_name: null,
    title: null,
    tags: [],
    poll: null,
    forwarded: null,
    author_name: null,
    author_avatar: null,
    origin: 'anna:d1',
    seq: 1,
    unverified: false,
    ...rest,
  };
}

export const entries = (list: DerivedMessage[]): ChannelEntry[] =>
  list.map((m) => ({ kind: 'message', message: m }));

export function fakeService() {
  return {
    open: vi.fn<ChatService['open']>(),
    send: vi.fn<ChatService['send']>(() => Promise.resolve()),
    edit: vi.fn<ChatService['edit']>(() => Promise.resolve()),
    remove: vi.fn<ChatService['remove']>(() => Promise.resolve()),
    react: vi.fn<ChatService['react']>(() => Promise.resolve()),
    vote: vi.fn<ChatService['vote']>(() => Promise.resolve()),
    pin: vi.fn<ChatService['pin']>(() => Promise.resolve()),
    retry: vi.fn<ChatService['retry']>(() => Promise.resolve()),
    typing: vi.fn<ChatService['typing']>(),
    attach: vi.fn<ChatService['attach']>(),
    fetchFile: vi.fn<ChatService['fetchFile']>(() => new Promise<Blob>(() => undefined)),
  } satisfies ChatService;
}
