// The channel list keeps its buttons while the sidebar renders again, so the keyboard focus on a
// channel survives whatever renders the sidebar.
import { act } from 'react';
import { expect, it } from 'vitest';

import { applyReady } from '../../gateway/dispatch';
import { servicesHarness } from '../../ui/testServices';
import { Sidebar } from './Guilds';

const { services, t, wrap } = servicesHarness();

it('a focused channel button is the same element after the sidebar renders again', () => {
  const chat = services.chat;
  act(() =>
    applyReady(chat, {
      user: { id: 'me', username: 'me' },
      guilds: [
        {
          id: 'g1',
          name: 'Guild',
          channels: [
            { id: 'c1', name: 'general', type: 'text' },
            { id: 'v1', name: 'Voice', type: 'voice' },
          ],
        },
      ],
      voice_states: [],
    }),
  );
  const render = () =>
    act(() =>
      t.root.render(
        wrap(<Sidebar onInvite={() => undefined} onSettings={() => undefined} onFolder={() => undefined} />),
      ),
    );
  render();
  const buttons = () => Array.from(t.host.querySelectorAll<HTMLButtonElement>('button.channel'));
  const before = buttons();
  expect(before.map((b) => b.dataset.channelId)).toEqual(['c1', 'v1']);
  before[1]!.focus();

  // A parent rendering again (the app does on every route or layout change) renders it again too.
  render();
  expect(buttons()).toEqual(before);
  expect(document.activeElement).toBe(before[1]);
});
