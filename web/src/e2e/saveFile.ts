// Saving a decrypted file: the shell writes it into the download folder (its
// web view has no download handling); a plain browser downloads it.
import { shownFileName } from '../format/format';
import { invokeCommand, isNative } from '../native';
import { b64 } from './codec';
import { openedFile } from './engine';

/** Saves the file: in the shell, the path it was written to; null in a browser, whose download shows itself. */
export async function saveDecryptedFile(objectUrl: string, name: string): Promise<string | null> {
  if (isNative) {
    const blob = openedFile(objectUrl);
    if (!blob) throw new Error('The file is no longer open');
    const data = b64(await blob.arrayBuffer());
    try {
      return await invokeCommand('save_download', { name, data });
    } catch (refused) {
      // The shell refuses with its own plain text ("The download folder cannot
      // be created"): carried as the error's message, it is what the toast says.
      throw new Error(String(refused));
    }
  }
  const link = document.createElement('a');
  link.href = objectUrl;
  link.download = shownFileName(name);
  link.click();
  return null;
}
