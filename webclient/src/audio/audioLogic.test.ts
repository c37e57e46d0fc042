import { describe, expect, it } from 'vitest';
import { effectInfo, radioCurve, VOICE_EFFECTS } from './effects';
import { voiceOpen } from './gating';
import { softClipCurve, softClipValue } from './softClip';
import { virtualMicTarget } from './virtualMicTarget';

describe('soft clipper', () => {
  it.each([
    [0, 0],
    [0.5, 0.5],
    [0.7, 0.7],
    [-0.7, -0.7],
    [0.98, 0.7 + 0.28 * Math.tanh(1)],
    [-4, -(0.7 + 0.28 * Math.tanh(3.3 / 0.28))],
  ])('f(%f)', (x, y) => {
    expect(softClipValue(x)).toBeCloseTo(y, 9);
  });

  it('curve: 2049 points of f(4x), monotonic, bounded by 0.98', () => {
    const c = softClipCurve();
    expect(c).toHaveLength(2049);
    expect(c[1024]).toBe(0);
    expect(c[2048]).toBeCloseTo(softClipValue(4), 6);
    expect(c[1024 + 128]).toBeCloseTo(0.5, 6); // x = 0.125 -> 4x = 0.5, in the linear part
    for (let i = 1; i < c.length; i++) expect(c[i]!).toBeGreaterThanOrEqual(c[i - 1]!);
    expect(Math.max(...c)).toBeLessThanOrEqual(Math.fround(0.98));
  });
});

describe('voice effects', () => {
  it('table of labels and pitch ratios', () => {
    expect(VOICE_EFFECTS.map((e) => [e.id, e.label, e.hint])).toEqual([
      ['off', 'Свой голос', 'Без обработки'],
      ['deep', 'Бас', 'Ниже на 5 полутонов'],
      ['high', 'Бурундук', 'Выше на 6 полутонов'],
      ['robot', 'Робот', 'Металлический тембр'],
      ['alien', 'Инопланетянин', 'Выше + дрожание'],
      ['radio', 'Рация', 'Узкая полоса и хрип'],
      ['echo', 'Эхо', 'Эхо как в пещере'],
    ]);
    expect(effectInfo('deep')!.pitch).toBeCloseTo(0.7491535, 7);
    expect(effectInfo('high')!.pitch).toBeCloseTo(Math.SQRT2, 9);
    expect(effectInfo('off')).toBeNull();
    expect(effectInfo('bogus')).toBeNull();
  });

  it('radio curve is tanh(3.2x) at 257 points', () => {
    const c = radioCurve();
    expect(c).toHaveLength(257);
    expect(c[0]).toBeCloseTo(-Math.tanh(3.2), 6);
    expect(c[128]).toBe(0);
  });
});

describe('gating', () => {
  it.each([
    [false, false, false, true],
    [true, false, false, false],
    [false, true, false, false],
    [false, true, true, true],
    [true, true, true, false],
  ])('muted %s ptt %s pressed %s -> %s', (m, ptt, pressed, open) => {
    expect(voiceOpen(m, ptt, pressed)).toBe(open);
  });
});

describe('virtual microphone target', () => {
  const devices = [
    {
      deviceId: 'default',
      label: 'По умолчанию - CABLE Input (VB-Audio Virtual Cable)',
      kind: 'audiooutput',
    },
    { deviceId: 'communications', label: 'Связь - CABLE Input', kind: 'audiooutput' },
    { deviceId: 'spk', label: 'Динамики (Realtek)', kind: 'audiooutput' },
    { deviceId: 'mic', label: 'CABLE Output', kind: 'audioinput' },
    { deviceId: 'cab', label: 'CABLE Input (VB-Audio Virtual Cable)', kind: 'audiooutput' },
    { deviceId: 'bh', label: 'BlackHole 2ch', kind: 'audiooutput' },
  ];
  it.each([
    ['auto', devices, true, 'cab'],
    ['auto', devices.filter((d) => d.deviceId !== 'cab'), true, 'bh'],
    ['auto', devices.slice(0, 4), true, null],
    ['spk', devices, true, 'spk'],
    ['gone', devices, true, null],
    ['', devices, true, null],
    ['auto', devices, false, null],
    ['mic', devices, true, null],
  ])('%s', (setting, list, can, expected) => {
    expect(virtualMicTarget(setting, list, can)).toBe(expected);
  });
});
