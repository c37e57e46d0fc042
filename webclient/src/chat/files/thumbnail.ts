// The browser's image decoder and canvas behind attachment previews.
import { toBase64Url } from '../../core/bytes';
import type { DecodedImage, OpenImage } from './attach';

function toDataUrl(bytes: Uint8Array): string {
  const b64 = toBase64Url(bytes).replace(/-/g, '+').replace(/_/g, '/');
  return `data:image/jpeg;base64,${b64}${'='.repeat((4 - (b64.length % 4)) % 4)}`;
}

async function drawJpeg(bitmap: ImageBitmap, maxSide: number, quality: number): Promise<string> {
  const scale = Math.min(1, maxSide / Math.max(bitmap.width, bitmap.height));
  const w = Math.max(1, Math.round(bitmap.width * scale));
  const h = Math.max(1, Math.round(bitmap.height * scale));
  if (typeof OffscreenCanvas !== 'undefined') {
    const canvas = new OffscreenCanvas(w, h);
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    // JPEG has no transparency: transparent pixels would turn black.
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, w, h);
    ctx.drawImage(bitmap, 0, 0, w, h);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality });
    return toDataUrl(new Uint8Array(await blob.arrayBuffer()));
  }
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2d context');
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, w, h);
  ctx.drawImage(bitmap, 0, 0, w, h);
  return canvas.toDataURL('image/jpeg', quality);
}

export const openBrowserImage: OpenImage = async (blob) => {
  if (typeof createImageBitmap !== 'function') return null;
  const bitmap = await createImageBitmap(blob);
  const image: DecodedImage = {
    width: bitmap.width,
    height: bitmap.height,
    render: (maxSide, quality) => drawJpeg(bitmap, maxSide, quality),
    close: () => bitmap.close(),
  };
  return image;
};
