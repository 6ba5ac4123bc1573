// Why the camera could not start, in the words the user reads. The blocked
// text names the settings of the system the user is on.
import type { ClientPlatform } from '../native';

export function cameraErrorText(error: unknown, platform: ClientPlatform): string {
  switch ((error as { name?: unknown } | null)?.name) {
    case 'NotAllowedError':
      return platform === 'windows'
        ? 'Camera access is blocked — allow it in Windows privacy settings (or the browser address bar).'
        : "Camera access is blocked — check your system's camera permissions (or the browser address bar).";
    case 'NotFoundError':
      return 'No camera found';
    case 'NotReadableError':
      return 'Your camera is being used by another app';
    default:
      return "Couldn't start your camera";
  }
}
