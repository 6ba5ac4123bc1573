// Clipboard and link opening for the frame and sidebars.
// TODO(shell): use copyText/openExternal from '../native' once the bridge module lands;
// until then these go through the same bridge commands the shell grants.
import { invokeCommand, isNative } from '../secure/nativeShim';

/** Copies text; resolves false when the clipboard refused. */
export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall through to the selection copy.
  }
  try {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  } catch {
    return false;
  }
}

/** Opens an http(s) address in the system browser (a new tab in a plain browser). */
export function openExternal(url: string): void {
  let parsed: URL;
  try {
    parsed = new URL(url, location.href);
  } catch {
    return;
  }
  // Only web addresses leave the page; anything else (javascript:, file:) is ignored.
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return;
  if (isNative) {
    invokeCommand('opener:open_url', { url: parsed.href }).catch((err) => console.warn('[frame] open failed', err));
    return;
  }
  window.open(parsed.href, '_blank', 'noopener,noreferrer');
}

/**
 * Puts a picture on the clipboard as PNG (the one image type every clipboard
 * takes): other types are redrawn on a canvas first.
 */
export async function copyImageToClipboard(url: string): Promise<void> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Couldn't load the image (${response.status})`);
  let blob = await response.blob();
  if (blob.type !== 'image/png') {
    const bitmap = await createImageBitmap(blob);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
    blob = await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("Couldn't convert the image"))), 'image/png'),
    );
  }
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
}
