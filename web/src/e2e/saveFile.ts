// Saving a decrypted file: the shell writes it into the download folder (its
// web view has no download handling); a plain browser downloads it.
import { invokeCommand, isNative } from '../native';
import { b64 } from './codec';
import { openedFile } from './engine';

export async function saveDecryptedFile(objectUrl: string, name: string): Promise<void> {
  if (isNative) {
    const blob = openedFile(objectUrl);
    if (!blob) throw new Error('The file is no longer open');
    await invokeCommand('save_download', { name, data: b64(await blob.arrayBuffer()) });
    return;
  }
  const link = document.createElement('a');
  link.href = objectUrl;
  link.download = name;
  link.click();
}
