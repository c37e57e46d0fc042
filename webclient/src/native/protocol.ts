// The bridge's wire format between the page and the desktop host (one WebSocket per window).
// JSON travels in text frames; raw channel bytes in binary frames with a 9-byte header: kind 1, then
// the channel id and the message number as little-endian 32-bit integers.

export const CHANNEL_KEY = '__ctChannel';
const BINARY_HEADER = 9;
const KIND_CHANNEL_MESSAGE = 1;

export type HostMessage =
  | { t: 'result'; id: number; ok: true; value: unknown }
  | { t: 'result'; id: number; ok: false; error: string }
  | { t: 'chan'; ch: number; n: number; data: unknown }
  | { t: 'bin'; ch: number; n: number; bytes: ArrayBuffer }
  | { t: 'end'; ch: number; n: number }
  | { t: 'event'; event: string; payload: unknown };

export interface BinaryChannelMessage {
  ch: number;
  n: number;
  bytes: ArrayBuffer;
}

export function decodeBinaryFrame(frame: ArrayBuffer): BinaryChannelMessage | null {
  if (frame.byteLength < BINARY_HEADER) return null;
  const view = new DataView(frame);
  if (view.getUint8(0) !== KIND_CHANNEL_MESSAGE) return null;
  return { ch: view.getUint32(1, true), n: view.getUint32(5, true), bytes: frame.slice(BINARY_HEADER) };
}

function decodeBase64(text: string): ArrayBuffer | null {
  let raw: string;
  try {
    raw = atob(text);
  } catch {
    return null;
  }
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out.buffer;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function parseHostMessage(text: string): HostMessage | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(v) || typeof v.t !== 'string') return null;
  const num = (k: string) => typeof v[k] === 'number' && Number.isInteger(v[k]);
  switch (v.t) {
    case 'result':
      if (!num('id') || typeof v.ok !== 'boolean') return null;
      return v.ok
        ? { t: 'result', id: v.id as number, ok: true, value: v.value ?? null }
        : { t: 'result', id: v.id as number, ok: false, error: String(v.error ?? '') };
    case 'chan':
      return num('ch') && num('n')
        ? { t: 'chan', ch: v.ch as number, n: v.n as number, data: v.data ?? null }
        : null;
    case 'bin': {
      // Channel bytes over a transport that carries text only (the Windows web view's messages).
      if (!num('ch') || !num('n') || typeof v.b64 !== 'string') return null;
      const bytes = decodeBase64(v.b64);
      return bytes ? { t: 'bin', ch: v.ch as number, n: v.n as number, bytes } : null;
    }
    case 'end':
      return num('ch') && num('n') ? { t: 'end', ch: v.ch as number, n: v.n as number } : null;
    case 'event':
      return typeof v.event === 'string' ? { t: 'event', event: v.event, payload: v.payload ?? null } : null;
    default:
      return null;
  }
}
