import { lazy, Suspense, useEffect, useLayoutEffect, useState } from 'react';
import { MenuLayer, ToastLayer, TooltipLayer } from '../overlays';
import { sessionStore } from '../session';
import { Splash } from '../splash/Splash';
import { SignInScreen } from '../signin/SignInScreen';
import { loadFrame } from './frameModule';
import { perfMark } from '../debug/perf';
import { screenFor } from './screen';
import { startSessionOnce } from './startup';

const AppShell = lazy(loadFrame);

/**
 * The start-up decision (stored session or not) usually lands within a few
 * frames. Until then, or this long, the window shows only its background: a
 * splash drawn and rastered for a moment would hold up the sign-in form
 * behind it, and it fades in from nothing anyway.
 */
export const SPLASH_DELAY_MS = 200;

/** Whether the start-up splash may be drawn yet. */
function useSplashDue(): boolean {
  const [due, setDue] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setDue(true), SPLASH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return due;
}

/** Picks the screen by session phase; the three overlay layers live for the page's life. */
export function Root() {
  const phase = sessionStore((s) => s.phase);
  const splashDue = useSplashDue();

  useEffect(() => {
    startSessionOnce();
  }, []);

  // Taken when the screen commits, before the browser paints it; refreshed on
  // every later sign-in or sign-out, so it always tells when the current screen began.
  useLayoutEffect(() => {
    if (phase !== 'booting') perfMark('first-screen');
  }, [phase]);

  const screen = screenFor(phase);
  // The frame draws its own splash until READY. While its code is still on the
  // way, this one follows the booting rule: on a stored start the code usually
  // arrives before the splash is due, and the frame's is the only one drawn
  // (one more would be rendered, laid out and thrown away a moment later).
  const splash = splashDue ? <Splash /> : null;
  return (
    <>
      {screen === 'frame' ? (
        <Suspense fallback={splash}>
          <AppShell />
        </Suspense>
      ) : screen === 'signIn' ? (
        <SignInScreen />
      ) : (
        splash
      )}
      <TooltipLayer />
      <MenuLayer />
      <ToastLayer />
    </>
  );
}
