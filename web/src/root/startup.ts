// Work the page does once per load, whatever React does with its effects:
// StrictMode mounts the root twice in development, and a second bootSession
// would open a second gateway and identify twice. Every step here is guarded
// at module level.
import { bootSession, sessionStore, takeRememberedPassword } from '../session';
import { appStore } from '../stores';
import { initAppearance } from '../settings/appearance';
import { syncCloseToTray } from '../titlebar/syncCloseToTray';
import { observeLongTasks, perfMark } from '../debug/perf';
import { keepsNativeMenu } from './screen';
import { isNative } from '../native';
import { wrapTabAtPageEnds } from '../overlays/focus';

let pageStarted = false;

/** The entry module's steps before the first render. */
export function startPage(): void {
  if (pageStarted) return;
  pageStarted = true;
  perfMark('js-start');
  observeLongTasks();
  initAppearance();
  window.addEventListener('contextmenu', (event) => {
    // Components with a menu of their own open it through openContextMenu.
    if (!keepsNativeMenu(event.target)) event.preventDefault();
  });
  // In a browser, Tab past the ends goes on to the browser's own controls.
  if (isNative) window.addEventListener('keydown', wrapTabAtPageEnds);
}

let sessionStarted = false;

/** The root's mount work: the start-up decision and the close-to-tray bridge. */
export function startSessionOnce(): void {
  if (sessionStarted) return;
  sessionStarted = true;
  forgetPasswordWhenNoSetup();
  syncCloseToTray();
  bootSession().catch((err) => {
    console.warn('[gateway] start-up failed', err);
    // Never leave the user on the splash: the sign-in form can start over.
    if (sessionStore.getState().phase === 'booting') sessionStore.setState({ phase: 'signedOut' });
  });
}

/**
 * The password typed at sign-in is kept in memory only so that first-run set-up
 * can replace a temporary password without asking for it again. As soon as
 * READY shows this account has no set-up to do, it has no use and is dropped.
 */
function forgetPasswordWhenNoSetup(): void {
  const check = (ready: boolean, needsSetup: boolean | undefined) => {
    if (ready && needsSetup !== true) takeRememberedPassword();
  };
  appStore.subscribe((state, previous) => {
    if (state.ready !== previous.ready || state.me !== previous.me) check(state.ready, state.me?.needsSetup);
  });
}

/** Test helper: allow the once-only steps to run again. */
export function resetStartupForTests(): void {
  pageStarted = false;
  sessionStarted = false;
}
