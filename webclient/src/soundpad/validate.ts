// Checks made before an upload leaves the page, with the texts the panel shows. The service checks
// the same rules again and decides the type from the bytes; these only save a pointless upload.

export const MAX_SOUND_BYTES = 1 << 20;
export const MAX_SOUNDS = 48;
export const MAX_NAME_LENGTH = 32;

export const TOO_BIG = 'Файл больше 1 МБ — выберите звук покороче';
export const EMPTY_FILE = 'Файл пуст';
export const NOT_AUDIO = 'Неподдерживаемый формат звука: нужен WAV, MP3, OGG, WebM или FLAC';
export const NAME_EMPTY = 'Введите название звука';
export const NAME_TOO_LONG = 'Название звука: не длиннее 32 символов';
export const NAME_CONTROL = 'Название звука не может содержать управляющие символы';
export const LIBRARY_FULL = 'В саундпаде уже 48 звуков — удалите ненужные';

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** The error text for a sound name, or null when it is fine (after trimming). */
export function nameError(raw: string): string | null {
  const name = raw.trim();
  if (!name) return NAME_EMPTY;
  if (CONTROL.test(name)) return NAME_CONTROL;
  if (name.length > MAX_NAME_LENGTH) return NAME_TOO_LONG;
  return null;
}

/** A name from a file name: without the extension, control characters and extra length. */
export function nameFromFile(fileName: string): string {
  const base = fileName.replace(/\.[^./\\]{1,5}$/, '');
  const clean = base.replace(new RegExp(CONTROL.source, 'g'), ' ').trim();
  return clean.slice(0, MAX_NAME_LENGTH).trim() || 'Звук';
}

const startsWith = (b: Uint8Array, at: number, text: string) =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

/** The audio type the first bytes show (the same formats the service accepts), or null. */
export function sniffAudio(b: Uint8Array): string | null {
  if (startsWith(b, 0, 'RIFF') && startsWith(b, 8, 'WAVE')) return 'audio/wav';
  if (startsWith(b, 0, 'OggS')) return 'audio/ogg';
  if (startsWith(b, 0, 'fLaC')) return 'audio/flac';
  if (startsWith(b, 0, '\x1a\x45\xdf\xa3')) return 'audio/webm';
  if (b.length >= 10 && startsWith(b, 0, 'ID3')) return 'audio/mpeg';
  if (b.length >= 4 && b[0] === 0xff && (b[1]! & 0xe0) === 0xe0) {
    const version = (b[1]! >> 3) & 3;
    const layer = (b[1]! >> 1) & 3;
    const bitrate = b[2]! >> 4;
    const rate = (b[2]! >> 2) & 3;
    if (version !== 1 && layer !== 0 && bitrate !== 15 && rate !== 3) return 'audio/mpeg';
  }
  return null;
}

/** The error text for a chosen file, or null when it may be uploaded. */
export async function fileError(file: Blob): Promise<string | null> {
  if (file.size === 0) return EMPTY_FILE;
  if (file.size > MAX_SOUND_BYTES) return TOO_BIG;
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  return sniffAudio(head) ? null : NOT_AUDIO;
}
