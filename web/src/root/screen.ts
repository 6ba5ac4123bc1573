// Which screen the root shows, and which document the entry module mounts.
import type { SessionPhase } from '../session/sessionStore';

export type RootScreen = 'splash' | 'signIn' | 'frame';

/** One screen per session phase: booting waits on the splash. */
export function screenFor(phase: SessionPhase): RootScreen {
  if (phase === 'signedIn') return 'frame';
  if (phase === 'signedOut') return 'signIn';
  return 'splash';
}

/**
 * The public status page answers "/status" (one trailing slash allowed) in a
 * plain browser only; inside the desktop shell every path is the application.
 */
export function isStatusRoute(pathname: string, native: boolean): boolean {
  if (native) return false;
  const path = pathname.endsWith('/') ? pathname.slice(0, -1) : pathname;
  return path === '/status';
}

/** Right-clicks inside text entry keep the engine's own menu (cut, copy, paste). */
export function keepsNativeMenu(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') {
    // A text node: judge its parent element.
    const parent = (target as Node | null)?.parentElement;
    return parent ? keepsNativeMenu(parent) : false;
  }
  return (target as Element).closest('input, textarea, [contenteditable="true"]') !== null;
}
