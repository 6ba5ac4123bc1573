// Hands the frame the start-up screens it shows around its own content: the
// splash while the data store is not ready, first-run set-up while the
// account needs it, and the lazily loaded developer overlay.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';
import { Splash } from '../splash/Splash';

export function registerStartScreens(): void {
  registerFrameSlot('Splash', Splash);
  registerFrameSlot(
    'FirstRunSetup',
    // Only a new account draws it, right after READY: every other start would
    // load it for nothing.
    lazyPlace(() => import('../signin/FirstRunSetup').then((m) => m.FirstRunSetup), { load: 'onUse' }),
  );
  registerFrameSlot('DebugOverlay', () => import('../debug/DebugOverlay'));
}
