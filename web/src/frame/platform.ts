// Clipboard and link helpers of the frame: text and links go through the
// shell bridge module; pictures are redrawn as PNG for the clipboard.
import { copyPng, loadFile } from '../native';

export { copyText, openExternal } from '../native';

/**
 * Puts a picture on the clipboard as PNG (the one image type every clipboard
 * takes): other types are redrawn on a canvas first.
 */
export async function copyImageToClipboard(url: string): Promise<void> {
  let blob = await loadFile(url);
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
  await copyPng(blob);
}
