import { describe, expect, it } from 'vitest';
import {
  cameraConstraints,
  cameraError,
  displayMediaOptions,
  screenError,
  surfaceKind,
  UNSUPPORTED,
} from './browserCapture';
import { presetOf } from './presets';

const named = (name: string, message = 'boom') => Object.assign(new Error(message), { name });

describe('browser picker', () => {
  it('asks for the preset as ideal and maximum, with system sound but not our own page', () => {
    const o = displayMediaOptions(presetOf('720p60'), 'window') as Record<string, unknown>;
    expect(o.video).toEqual({
      displaySurface: 'window',
      width: { ideal: 1280, max: 1280 },
      height: { ideal: 720, max: 720 },
      frameRate: { ideal: 60, max: 60 },
    });
    expect(o).toMatchObject({
      audio: { restrictOwnAudio: true, suppressLocalAudioPlayback: false },
      systemAudio: 'include',
      selfBrowserSurface: 'exclude',
      surfaceSwitching: 'include',
      monitorTypeSurfaces: 'include',
    });
  });

  it.each([
    [named('NotAllowedError'), null],
    [named('AbortError'), null],
    [named('NotFoundError'), 'Нет доступных экранов для захвата.'],
    [named('NotReadableError'), 'Не удалось захватить экран.'],
    [named('NotSupportedError'), UNSUPPORTED],
    [new TypeError('no'), UNSUPPORTED],
    [named('OverconstrainedError', 'width'), 'Не удалось начать демонстрацию: width'],
  ])('maps %s', (e, text) => {
    expect(screenError(e)).toBe(text);
  });

  it.each([
    ['monitor', 'screen'],
    ['window', 'window'],
    ['browser', 'window'],
    [undefined, 'unknown'],
  ])('surface %s is a %s share', (s, kind) => {
    expect(surfaceKind(s)).toBe(kind);
  });
});

describe('camera', () => {
  it.each([
    [named('NotAllowedError'), 'Нет доступа к камере. Разрешите доступ в настройках Windows.'],
    [named('NotFoundError'), 'Камера не найдена.'],
    [named('NotReadableError'), 'Камера занята другим приложением.'],
    [named('Weird', 'x'), 'Не удалось включить камеру: x'],
  ])('maps %s', (e, text) => {
    expect(cameraError(e)).toBe(text);
  });

  it('captures at ideal 960x540, 30 fps at most, on the chosen device', () => {
    expect(cameraConstraints('cam1').video).toEqual({
      width: { ideal: 960 },
      height: { ideal: 540 },
      frameRate: { ideal: 30, max: 30 },
      deviceId: { exact: 'cam1' },
    });
    expect(cameraConstraints('').video).not.toHaveProperty('deviceId');
  });
});
