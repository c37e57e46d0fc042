// Device identity kept in local storage.
import type { KeyValueStore } from '../core/storage';

export const DEVICE_ID_KEY = 'ct.deviceId';

export function newDeviceId(random: () => number = Math.random, now: () => number = Date.now): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID().replace(/-/g, '');
  let tail = '';
  for (let i = 0; i < 10; i++) tail += Math.floor(random() * 36).toString(36);
  return now().toString(36) + tail;
}

export function deviceId(storage: KeyValueStore): string {
  const kept = storage.getItem(DEVICE_ID_KEY);
  if (kept) return kept;
  const id = newDeviceId();
  storage.setItem(DEVICE_ID_KEY, id);
  return id;
}
