// Keeps the shell's close-to-tray flag equal to the closeToTray setting.

import { invokeCommand, isNative } from '../native';
import { settingsStore } from '../settings/settingsStore';

let started = false;

function send(enabled: boolean): void {
  // Fire-and-forget: the shell keeps its last value if a call fails.
  try {
    invokeCommand('set_close_to_tray', { enabled }).then(undefined, () => {});
  } catch {
    // Same as a rejected call.
  }
}

/**
 * Sends the current setting once and then every change of it. Does nothing
 * outside the shell, and nothing on a second call.
 */
export function syncCloseToTray(): void {
  if (!isNative || started) return;
  started = true;
  send(settingsStore.getState().closeToTray);
  settingsStore.subscribe((state, previous) => {
    if (state.closeToTray !== previous.closeToTray) send(state.closeToTray);
  });
}
