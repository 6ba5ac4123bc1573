import { lazy, Suspense, useEffect, useLayoutEffect } from 'react';
import { MenuLayer, ToastLayer, TooltipLayer } from '../overlays';
import { sessionStore } from '../session';
import { Splash } from '../splash/Splash';
import { SignInScreen } from '../signin/SignInScreen';
import { loadFrame } from './frameModule';
import { perfMark } from '../debug/perf';
import { screenFor } from './screen';
import { startSessionOnce } from './startup';

const AppShell = lazy(loadFrame);

/** Picks the screen by session phase; the three overlay layers live for the page's life. */
export function Root() {
  const phase = sessionStore((s) => s.phase);

  useEffect(() => {
    startSessionOnce();
  }, []);

  // Taken when the screen commits, before the browser paints it; refreshed on
  // every later sign-in or sign-out, so it always tells when the current screen began.
  useLayoutEffect(() => {
    if (phase !== 'booting') perfMark('first-screen');
  }, [phase]);

  const screen = screenFor(phase);
  return (
    <>
      {screen === 'frame' ? (
        <Suspense fallback={<Splash />}>
          <AppShell />
        </Suspense>
      ) : screen === 'signIn' ? (
        <SignInScreen />
      ) : (
        <Splash />
      )}
      <TooltipLayer />
      <MenuLayer />
      <ToastLayer />
    </>
  );
}
