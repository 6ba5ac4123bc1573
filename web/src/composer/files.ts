// Files joining a message: the channel's right to attach, the size limit, the
// number per message, empty files, and the name a pasted screenshot gets.
import { formatBytes } from '../format/format';
import { SEAL_OVERHEAD_BYTES, uploadSizeOf } from '../messages';
import { limits } from '../stores/constants';

export const NO_ATTACH_TEXT = "You can't attach files in this channel";

/**
 * Why a file is refused for its size. Sealing adds bytes, so the limit of an
 * encrypted conversation sits just under the one shown for files: said as a
 * plain "larger than 50.0 MB" it would refuse a file shown as 50.0 MB.
 */
export function tooLargeText(name: string, sealed: boolean, maxBytes: number = limits.uploadMaxBytes): string {
  if (!sealed) return `${name} is larger than ${formatBytes(maxBytes)}`;
  return `${name} is too large to send encrypted (at most ${formatBytes(maxBytes)} less the ${SEAL_OVERHEAD_BYTES} bytes encryption adds)`;
}

export function emptyFileText(name: string): string {
  return `${name} is empty`;
}

export function tooManyText(max: number = limits.attachmentsPerMessage): string {
  return `A message holds up to ${max} files: the first ${max} were kept`;
}

export interface FileRules {
  canAttach: boolean;
  max?: number;
  maxBytes?: number;
  /** The conversation is encrypted: the server sees each file sealed, a little larger. */
  sealed?: boolean;
}

/** Files the server would refuse for their size, as it will see them. */
export function oversizedFiles(files: readonly File[], sealed: boolean, maxBytes: number = limits.uploadMaxBytes): File[] {
  return files.filter((f) => uploadSizeOf(f.size, sealed) > maxBytes);
}

/** The attached list after adding files, and the error toasts to show. */
export function addFiles(
  current: readonly File[],
  incoming: readonly File[],
  rules: FileRules,
): { files: File[]; errors: string[] } {
  const max = rules.max ?? limits.attachmentsPerMessage;
  const maxBytes = rules.maxBytes ?? limits.uploadMaxBytes;
  if (!incoming.length) return { files: [...current], errors: [] };
  if (!rules.canAttach) return { files: [...current], errors: [NO_ATTACH_TEXT] };
  const errors: string[] = [];
  const tooLarge = oversizedFiles(incoming, !!rules.sealed, maxBytes);
  if (tooLarge.length) errors.push(tooLargeText(tooLarge[0].name, !!rules.sealed, maxBytes));
  // The server refuses an empty upload: sent, the message would fail for good,
  // its text gone from the composer. A sealed empty file is not empty to it.
  const empty = incoming.filter((f) => uploadSizeOf(f.size, !!rules.sealed) === 0);
  if (empty.length) errors.push(emptyFileText(empty[0].name));
  const all = [...current, ...incoming.filter((f) => !tooLarge.includes(f) && !empty.includes(f))];
  if (all.length > max) errors.push(tooManyText(max));
  return { files: all.slice(0, max), errors };
}

/** "screenshot-<UTC year-month-day-hour-minute-second>.png". */
export function screenshotName(now: Date): string {
  return `screenshot-${now.toISOString().slice(0, 19).replace(/[:T]/g, '-')}.png`;
}

/** Pasted files; the clipboard's anonymous "image.png" is named after the time. */
export function pastedFiles(files: readonly File[], now: Date): File[] {
  return files.map((f) =>
    f.name === 'image.png' ? new File([f], screenshotName(now), { type: f.type, lastModified: f.lastModified }) : f,
  );
}
