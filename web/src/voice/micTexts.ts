// Why the microphone could not open, in the words the user reads. Texts that
// name another system's settings apply there only; on this desktop the
// system's own sound and privacy settings are meant.
import type { ClientPlatform } from '../native';

export const LISTEN_ONLY_TEXT = "You're listening only. Unmute from the mic button once you want to talk.";

/** The label of the system default device in device lists. */
export const defaultDeviceLabel = (platform: ClientPlatform): string =>
  platform === 'windows' ? 'Windows default' : 'System default';

export function micErrorText(error: unknown, shell: boolean, platform: ClientPlatform): string {
  const name = (error as { name?: unknown } | null)?.name;
  const windows = platform === 'windows';
  switch (name) {
    case 'NotAllowedError':
      if (!shell) return 'Microphone access was blocked. Allow it in the address bar (🔒 icon) to talk — you can still listen.';
      return windows
        ? 'Windows is blocking the microphone. Turn on Settings → Privacy & security → Microphone → "Let desktop apps access your microphone". You can still listen.'
        : 'The system is blocking the microphone for Velko. Check your sound and privacy settings. You can still listen.';
    case 'NotFoundError':
      return 'No microphone found. You can still listen.';
    case 'NotReadableError':
      return windows
        ? 'Your microphone is being used by another app, or Windows can’t open it. You can still listen.'
        : 'Your microphone is being used by another app, or the system can’t open it. You can still listen.';
    default:
      return `Couldn't open your microphone (${typeof name === 'string' && name ? name : 'unknown error'}). You can still listen.`;
  }
}
