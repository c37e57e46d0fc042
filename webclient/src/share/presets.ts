// Quality presets of a screen share, the share-audio switch, and what a preset costs the sharer's
// upload: in the mesh every viewer receives an own copy of the stream, so the per-viewer cap shrinks
// as the room grows (but never below 1 Mbit/s while the preset itself allows that much).
import type { KeyValueStore } from '../core/storage';

export interface QualityPreset {
  key: string;
  label: string;
  width: number;
  height: number;
  fps: number;
  kbps: number;
}

export const PRESETS: readonly QualityPreset[] = [
  { key: '720p15', label: '720p · 15 кадр/с', width: 1280, height: 720, fps: 15, kbps: 1500 },
  { key: '720p30', label: '720p · 30 кадр/с', width: 1280, height: 720, fps: 30, kbps: 2500 },
  { key: '720p60', label: '720p · 60 кадр/с', width: 1280, height: 720, fps: 60, kbps: 4500 },
  { key: '1080p15', label: '1080p · 15 кадр/с', width: 1920, height: 1080, fps: 15, kbps: 2800 },
  { key: '1080p30', label: '1080p · 30 кадр/с', width: 1920, height: 1080, fps: 30, kbps: 4500 },
  { key: '1080p60', label: '1080p · 60 кадр/с', width: 1920, height: 1080, fps: 60, kbps: 7000 },
];

export const DEFAULT_QUALITY = '1080p30';
export const QUALITY_KEY = 'ct-share-quality';
export const AUDIO_KEY = 'ct-share-audio';

export const HEIGHTS = [720, 1080] as const;
export const RATES = [15, 30, 60] as const;

export const HEIGHT_HINTS: Record<number, string> = {
  720: 'Чёткий текст и код, минимальная нагрузка на сеть',
};
export const RATE_HINTS: Record<number, string> = {
  15: 'Слайды, код, документы; самый слабый интернет',
  30: 'Универсально: видео, браузер, большинство игр',
  60: 'Плавные игры; нужен быстрый интернет (может подлагивать)',
};

/** The preset of a key; anything not in the table is the default. */
export function presetOf(key: string | null | undefined): QualityPreset {
  return (
    PRESETS.find((p) => p.key === key) ?? (PRESETS.find((p) => p.key === DEFAULT_QUALITY) as QualityPreset)
  );
}

/** The key the picker's separate height and rate choices make. */
export function combineKey(height: number, fps: number): string {
  return presetOf(`${height}p${fps}`).key;
}

export function loadQuality(store: KeyValueStore): QualityPreset {
  return presetOf(store.getItem(QUALITY_KEY));
}

export function saveQuality(store: KeyValueStore, key: string): QualityPreset {
  const p = presetOf(key);
  store.setItem(QUALITY_KEY, p.key);
  return p;
}

export function loadShareAudio(store: KeyValueStore): boolean {
  return store.getItem(AUDIO_KEY) !== '0';
}

export function saveShareAudio(store: KeyValueStore, on: boolean): void {
  store.setItem(AUDIO_KEY, on ? '1' : '0');
}

/** The cap of each viewer's connection in kbps, for n viewers (the other participants). */
export function perViewerKbps(presetKbps: number, viewers: number): number {
  const n = Math.max(1, Math.floor(viewers));
  if (n <= 1) return presetKbps;
  return Math.max(Math.min(1000, presetKbps), Math.min(presetKbps, Math.floor(12000 / n)));
}

/** Russian plural of "viewer": 1, 21 … one form; 2-4, 22-24 … (not 12-14) another; the rest a third. */
export function viewersWord(n: number): string {
  const mod10 = n % 10;
  const mod100 = n % 100;
  if (mod10 === 1 && mod100 !== 11) return 'зритель';
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return 'зрителя';
  return 'зрителей';
}

/** The upload line the share dialog shows for a preset and the current number of viewers. */
export function uploadEstimate(preset: QualityPreset, viewers: number): string {
  const n = Math.max(1, Math.floor(viewers));
  const mbps = (perViewerKbps(preset.kbps, n) * n) / 1000;
  return `≈ ${mbps.toFixed(1)} Мбит/с исходящего трафика (${n} ${viewersWord(n)})`;
}

/** Fast-moving content keeps motion smooth; anything slower keeps text sharp. */
export function contentHint(preset: QualityPreset): 'motion' | 'detail' {
  return preset.fps >= 60 ? 'motion' : 'detail';
}
