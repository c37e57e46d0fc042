// Turning a picked file into the attachment object a message carries: size limit, content hash,
// image size and a small JPEG preview that fits into the signed operation.
import type { Attachment } from '../types';

export const MAX_ATTACHMENT_BYTES = 500 * 1024 * 1024;
export const MAX_FILENAME_CHARS = 200;
/** One preview, and all previews of one message, as data URL characters. */
export const THUMB_MAX_CHARS = 60_000;
export const MESSAGE_THUMBS_MAX_CHARS = 150_000;

export const GENERIC_TYPE = 'application/octet-stream';

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

/** Binary units with Russian abbreviations: "500 МБ", "1,5 ГБ", "800 Б". */
export function formatSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const rounded = value >= 10 || unit === 0 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${String(rounded).replace('.', ',')} ${UNITS[unit]}`;
}

export const tooLargeText = (name: string, limit = MAX_ATTACHMENT_BYTES) =>
  `Файл «${name}» больше ${formatSize(limit)}`;

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The declared type when it says something; an empty or generic one defers to the extension. */
export const typeIsGeneric = (mime: string) => !mime || mime.toLowerCase() === GENERIC_TYPE;

const PREVIEW_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif', 'image/bmp']);
const PREVIEW_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']);

export function hasPreview(mime: string, name: string): boolean {
  if (!typeIsGeneric(mime)) return PREVIEW_TYPES.has(mime.toLowerCase());
  return PREVIEW_EXTENSIONS.has(extensionOf(name));
}

/** A decoded picture that can be drawn smaller (thumbnail.ts has the browser's). */
export interface DecodedImage {
  width: number;
  height: number;
  /** A JPEG data URL at most `maxSide` pixels on its long side. */
  render(maxSide: number, quality: number): Promise<string>;
  close(): void;
}

export type OpenImage = (blob: Blob) => Promise<DecodedImage | null>;

export interface Preview {
  width?: number;
  height?: number;
  thumb?: string;
}

const isJpegUrl = (url: string) => url.startsWith('data:image/jpeg;base64,');

export async function makePreview(blob: Blob, open: OpenImage): Promise<Preview> {
  const image = await open(blob).catch(() => null);
  if (!image) return {};
  const size = { width: image.width, height: image.height };
  try {
    let thumb = await image.render(320, 0.75);
    if (thumb.length > THUMB_MAX_CHARS) thumb = await image.render(200, 0.6);
    return thumb.length <= THUMB_MAX_CHARS && isJpegUrl(thumb) ? { ...size, thumb } : size;
  } catch {
    return size;
  } finally {
    image.close();
  }
}

export const cutFilename = (name: string) => Array.from(name).slice(0, MAX_FILENAME_CHARS).join('');

export function attachmentFor(
  file: { name: string; type: string; size: number },
  hash: string,
  preview: Preview,
  voice: boolean,
): Attachment {
  const att: Attachment = {
    id: hash,
    hash,
    filename: cutFilename(file.name),
    content_type: file.type || GENERIC_TYPE,
    size_bytes: file.size,
    url: `p2p:${hash}`,
  };
  if (preview.width !== undefined && preview.height !== undefined) {
    att.width = preview.width;
    att.height = preview.height;
  }
  if (preview.thumb) att.thumb = preview.thumb;
  if (voice) att.voice = true;
  return att;
}

/** Keeps the previews of one message within their shared budget, earlier attachments first. */
export function limitThumbs(attachments: readonly Attachment[]): Attachment[] {
  let used = 0;
  return attachments.map((att) => {
    if (!att.thumb) return att;
    if (used + att.thumb.length <= MESSAGE_THUMBS_MAX_CHARS) {
      used += att.thumb.length;
      return att;
    }
    const { thumb: _dropped, ...rest } = att;
    return rest;
  });
}
