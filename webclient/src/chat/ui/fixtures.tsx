// Test fixtures: derived messages, a recording chat service and the set-up of screen tests.
import { act } from 'react';
import { beforeEach, vi } from 'vitest';
import type { Services } from '../../ui/services';
import { servicesHarness } from '../../ui/testServices';
import { createChatStore, type ChatStore } from '../store';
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

/**
 * Registers the hooks of a screen test: the app's services for the file, and for each test a fresh
 * chat store, a recording service and the signed-in user "me". Read the fields inside tests.
 */
export function chatHarness() {
  // Member lists the screens ask for never come: the test's own members stay.
  const { services, t, render } = servicesHarness();
  const h = { services } as { services: Services; store: ChatStore; service: ReturnType<typeof fakeService> };
  beforeEach(() => {
    h.store = createChatStore();
    h.service = fakeService();
    services.messaging!.setState({ service: h.service, store: h.store });
    services.chat.getState().setMe('me');
  });
  const q = <E extends Element = HTMLElement>(sel: string) => t.host.querySelector<E>(sel);
  return { h, render, q, all: (sel: string) => Array.from(t.host.querySelectorAll<HTMLElement>(sel)) };
}

export const click = (el: Element | null) => act(() => (el as HTMLElement).click());

export const key = (el: Element, init: KeyboardEventInit) =>
  act(() => el.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })));

/** Types into a text field the way React notices. */
export const typeInto = (el: HTMLTextAreaElement | HTMLInputElement, value: string) =>
  act(() => {
    const proto =
      el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
