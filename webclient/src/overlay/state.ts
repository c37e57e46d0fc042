// The voice overlay's picture of the current call, as the main window publishes it in
// "ct-overlay-state", and where the overlay window sits on its monitor.

export type OverlayCorner = 'top-left' | 'middle-left' | 'bottom-left' | 'top-right';

export interface OverlayMember {
  id: string;
  name: string;
  speaking: boolean;
  muted: boolean;
  deafened: boolean;
  self: boolean;
  avatar: string | null;
}

export interface OverlayState {
  channelName: string;
  members: OverlayMember[];
  corner: OverlayCorner;
  ts: number;
  hint?: string;
}

export interface OverlayInput {
  selfId: string;
  channelName: string | null;
  // Everyone in the channel, the user included.
  memberIds: string[];
  speaking: Record<string, boolean>;
  muted: Record<string, boolean>;
  deafened: Record<string, boolean>;
  names: Record<string, string | undefined>;
  avatars?: Record<string, string | undefined>;
  corner: OverlayCorner;
  now: number;
  hint?: string;
}

const collator = new Intl.Collator('ru');

export function buildOverlayState(input: OverlayInput): OverlayState {
  const member = (id: string): OverlayMember => ({
    id,
    name: input.names[id] || id.slice(0, 8),
    speaking: !!input.speaking[id],
    muted: !!input.muted[id],
    deafened: !!input.deafened[id],
    self: id === input.selfId,
    avatar: input.avatars?.[id] ?? null,
  });
  const others = [...new Set(input.memberIds)]
    .filter((id) => id !== input.selfId)
    .map(member)
    .sort((a, b) => Number(b.speaking) - Number(a.speaking) || collator.compare(a.name, b.name));
  const state: OverlayState = {
    channelName: input.channelName || 'Звонок',
    members: [member(input.selfId), ...others],
    corner: input.corner,
    ts: input.now,
  };
  if (input.hint) state.hint = input.hint;
  return state;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const OVERLAY_WIDTH = 216;
export const OVERLAY_HEIGHT = 340;
const EDGE = 16;
const BOTTOM_GAP = 64;

// The overlay's top-left corner on a monitor, kept inside it.
export function overlayPosition(monitor: Rect, corner: OverlayCorner): { x: number; y: number } {
  let x = monitor.x + EDGE;
  let y = monitor.y + EDGE;
  if (corner === 'top-right') x = monitor.x + monitor.width - OVERLAY_WIDTH - EDGE;
  if (corner === 'middle-left') y = monitor.y + Math.round((monitor.height - OVERLAY_HEIGHT) / 2);
  if (corner === 'bottom-left') y = monitor.y + monitor.height - BOTTOM_GAP - OVERLAY_HEIGHT;
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));
  return {
    x: clamp(x, monitor.x, monitor.x + monitor.width - OVERLAY_WIDTH),
    y: clamp(y, monitor.y, monitor.y + monitor.height - OVERLAY_HEIGHT),
  };
}

export function overlayHint(inVoice: boolean, hotkey: string): string {
  return inVoice
    ? `Оверлей Corvin Tide · ${hotkey} — скрыть`
    : `Оверлей Corvin Tide включён · зайдите в голосовой канал · ${hotkey} — скрыть`;
}
