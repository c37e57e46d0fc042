import { describe, expect, it } from 'vitest';
import { memoryStore } from '../core/storage';
import {
  combineKey,
  contentHint,
  loadQuality,
  loadShareAudio,
  perViewerKbps,
  presetOf,
  saveQuality,
  saveShareAudio,
  uploadEstimate,
  viewersWord,
} from './presets';

describe('quality presets', () => {
  it.each([
    ['720p15', 1280, 720, 15, 1500],
    ['720p60', 1280, 720, 60, 4500],
    ['1080p30', 1920, 1080, 30, 4500],
    ['1080p60', 1920, 1080, 60, 7000],
    ['4k120', 1920, 1080, 30, 4500],
    [null, 1920, 1080, 30, 4500],
  ])('%s resolves to %ix%i at %i fps, %i kbps', (key, w, h, fps, kbps) => {
    expect(presetOf(key)).toMatchObject({ width: w, height: h, fps, kbps });
  });

  it('keeps the chosen key in storage and reads an unknown stored key as the default', () => {
    const s = memoryStore({ 'ct-share-quality': 'bogus' });
    expect(loadQuality(s).key).toBe('1080p30');
    saveQuality(s, '720p60');
    expect(s.getItem('ct-share-quality')).toBe('720p60');
    expect(loadQuality(s).key).toBe('720p60');
  });

  it('combines the picker height and rate into a key', () => {
    expect(combineKey(720, 15)).toBe('720p15');
    expect(combineKey(1080, 60)).toBe('1080p60');
    expect(combineKey(480, 30)).toBe('1080p30');
  });

  it('keeps the audio switch on unless it was stored as "0"', () => {
    const s = memoryStore();
    expect(loadShareAudio(s)).toBe(true);
    saveShareAudio(s, false);
    expect(s.getItem('ct-share-audio')).toBe('0');
    expect(loadShareAudio(s)).toBe(false);
    s.setItem('ct-share-audio', 'yes');
    expect(loadShareAudio(s)).toBe(true);
  });

  it('hints motion only for 60 fps', () => {
    expect(contentHint(presetOf('720p60'))).toBe('motion');
    expect(contentHint(presetOf('1080p30'))).toBe('detail');
  });
});

describe('per-viewer bit rate', () => {
  it.each([
    [7000, 0, 7000],
    [7000, 1, 7000],
    [7000, 2, 6000],
    [7000, 5, 2400],
    [7000, 20, 1000],
    [1500, 20, 1000],
    [1500, 2, 1500],
    [4500, 3, 4000],
    [800, 30, 800],
  ])('preset %i kbps with %i viewers caps at %i', (k, n, want) => {
    expect(perViewerKbps(k, n)).toBe(want);
  });
});

describe('upload estimate', () => {
  it.each([
    [1, 'зритель'],
    [2, 'зрителя'],
    [4, 'зрителя'],
    [5, 'зрителей'],
    [11, 'зрителей'],
    [12, 'зрителей'],
    [14, 'зрителей'],
    [21, 'зритель'],
    [22, 'зрителя'],
    [111, 'зрителей'],
  ])('%i takes the form %s', (n, word) => {
    expect(viewersWord(n)).toBe(word);
  });

  it.each([
    ['1080p60', 0, '≈ 7.0 Мбит/с исходящего трафика (1 зритель)'],
    ['1080p60', 5, '≈ 12.0 Мбит/с исходящего трафика (5 зрителей)'],
    ['720p15', 3, '≈ 4.5 Мбит/с исходящего трафика (3 зрителя)'],
    ['1080p15', 2, '≈ 5.6 Мбит/с исходящего трафика (2 зрителя)'],
  ])('%s with %i viewers reads %s', (key, n, text) => {
    expect(uploadEstimate(presetOf(key), n)).toBe(text);
  });
});
