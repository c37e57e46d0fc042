// The browser's own screen picker and the camera: the constraints we ask for and the messages the
// user sees when the browser refuses.
import type { QualityPreset } from './presets';

export const UNSUPPORTED = 'Демонстрация экрана не поддерживается в этом окружении.';
export const CANCELLED = 'Демонстрация экрана отменена.';
export const CAMERA_DENIED_SETTINGS = 'Доступ к камере запрещён. Разрешите его в настройках приложения.';
export const CAMERA_NO_ACCESS = 'Нет доступа к камере.';

export type Surface = 'window' | 'monitor' | 'browser';

/** Display-media options: the preset as ideal and maximum, system sound without our own page. */
export function displayMediaOptions(preset: QualityPreset, surface: Surface): DisplayMediaStreamOptions {
  const cap = (v: number) => ({ ideal: v, max: v });
  return {
    video: {
      displaySurface: surface,
      width: cap(preset.width),
      height: cap(preset.height),
      frameRate: cap(preset.fps),
    } as MediaTrackConstraints,
    // our own voice playback must not come back to the room as the share's sound (echo), while the
    // captured source stays audible to the sharer
    audio: { restrictOwnAudio: true, suppressLocalAudioPlayback: false } as MediaTrackConstraints,
    systemAudio: 'include',
    selfBrowserSurface: 'exclude',
    surfaceSwitching: 'include',
    monitorTypeSurfaces: 'include',
  } as DisplayMediaStreamOptions;
}

function errName(e: unknown): string {
  if (e && typeof e === 'object' && 'name' in e && typeof (e as { name: unknown }).name === 'string')
    return (e as { name: string }).name;
  return '';
}

function errMessage(e: unknown): string {
  if (e instanceof Error || (e && typeof e === 'object' && 'message' in e))
    return String((e as { message: unknown }).message);
  return String(e);
}

/** The message for a refused screen capture; null for a refusal or abort by the user. */
export function screenError(e: unknown): string | null {
  const name = errName(e);
  switch (name) {
    case 'NotAllowedError':
    case 'AbortError':
      return null;
    case 'NotFoundError':
      return 'Нет доступных экранов для захвата.';
    case 'NotReadableError':
      return 'Не удалось захватить экран.';
    case 'NotSupportedError':
    case 'TypeError':
      return UNSUPPORTED;
    default:
      return e instanceof TypeError ? UNSUPPORTED : `Не удалось начать демонстрацию: ${errMessage(e)}`;
  }
}

export function cameraError(e: unknown): string {
  switch (errName(e)) {
    case 'NotAllowedError':
      return 'Нет доступа к камере. Разрешите доступ в настройках Windows.';
    case 'NotFoundError':
      return 'Камера не найдена.';
    case 'NotReadableError':
      return 'Камера занята другим приложением.';
    default:
      return `Не удалось включить камеру: ${errMessage(e)}`;
  }
}

export function cameraConstraints(deviceId: string): MediaStreamConstraints {
  return {
    video: {
      width: { ideal: 960 },
      height: { ideal: 540 },
      frameRate: { ideal: 30, max: 30 },
      ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
    },
    audio: false,
  };
}

/** The share kind from what the browser reports about the captured surface. */
export function surfaceKind(surface: string | undefined): 'screen' | 'window' | 'unknown' {
  if (!surface) return 'unknown';
  return surface === 'monitor' ? 'screen' : 'window';
}
