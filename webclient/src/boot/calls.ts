// Direct calls of the main window: the call controller gets the gateway's call events, joins the
// call rooms through the voice mesh, rings with the room sounds, and on the desktop brings the
// window up from the tray when a call comes in.
import type { CallWiring } from '../calls/wiring';
import { callOfRoom, CallController, createCallStore } from '../calls/controller';
import { openDirect } from '../chat/ui/directs';
import { systemClock } from '../core/viewModel';
import type { DesktopBridge } from '../native/desktop_bridge';
import type { SystemNotices } from '../native/notifications';
import type { Services } from '../ui/services';
import { useVoiceStore } from '../voice/store';
import type { VoiceWiring } from '../voice/setup';

export type { CallWiring };

export const MISSED_TITLE = 'Пропущенный звонок';

export function createCallWiring(
  s: Services,
  voice: VoiceWiring,
  bridge: Promise<DesktopBridge | null>,
  notices: SystemNotices,
): CallWiring {
  const store = createCallStore();
  const mesh = voice.system.mesh;
  const controller = new CallController({
    store,
    clock: { ...systemClock, now: () => Date.now() },
    me: () => s.session.getState().userId,
    voice: {
      join: (room, name) => mesh.join(room, name),
      leave: () => mesh.leave(),
      currentRoom: () => mesh.currentRoom,
    },
    send: (t, d) => s.gateway.send(t, d),
    openDirect: (userId) => openDirect(s.client, s.chat, userId),
    membersOf: (id) => s.chat.getState().dms.find((d) => d.id === id)?.member_ids ?? null,
    displayName: (id) => {
      for (const d of s.chat.getState().dms) if (d.names?.[id]) return d.names[id]!;
      return voice.displayName(id);
    },
    sounds: voice.sounds,
    notice: (text) => s.chat.getState().notify(text),
    missed: (name, channelId) => {
      s.chat.getState().notify(`${MISSED_TITLE}: ${name}`);
      // A missed call is a direct matter: game quiet mode lets it through.
      notices.send(MISSED_TITLE, name, 'direct_message', () => {
        s.chat.getState().openHome(channelId);
        void bridge.then((b) => showWindow(b));
      });
    },
    show: () => void bridge.then((b) => showWindow(b)),
    report: (what, e) => console.warn(`[calls] ${what}`, e),
  });
  const onDispatch = (t: string, d: unknown) => controller.handleDispatch(t, d);
  s.gateway.listeners.add(onDispatch);
  const unsubVoice = useVoiceStore.subscribe((v, prev) => {
    if (v.channelId !== prev.channelId || v.joining !== prev.joining)
      controller.roomChanged(mesh.currentRoom);
    // A failed call join leaves its reason in the voice store: show it where calls show theirs.
    if (v.error && v.error !== prev.error && callOfRoom(prev.channelId))
      s.chat.getState().notify(v.error, 'error');
  });
  const unsubSession = s.session.subscribe((st, prev) => {
    if (st.userId !== prev.userId) controller.reset();
  });
  return {
    store,
    controller,
    startCall: (userId) => controller.startCall(userId),
    dispose() {
      s.gateway.listeners.delete(onDispatch);
      unsubVoice();
      unsubSession();
      controller.dispose();
    },
  };
}

// The window may sit hidden in the tray: un-minimise, show and focus it, as the tray does.
async function showWindow(bridge: DesktopBridge | null): Promise<void> {
  if (!bridge) {
    window.focus();
    return;
  }
  const w = bridge.currentWindow();
  try {
    await w.unminimize();
    await w.show();
    await w.setFocus();
  } catch {
    // a host without window control: the ring still sounds
  }
}
