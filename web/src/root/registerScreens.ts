// Hands the frame the start-up screens it shows around its own content: the
// splash while the data store is not ready, first-run set-up while the
// account needs it, and the lazily loaded developer overlay.
import { FirstRunSetup } from '../signin/FirstRunSetup';
import { Splash } from '../splash/Splash';

type SlotsModule = {
  registerFrameSlot: (name: string, value: unknown) => () => void;
};

const slotModules = import.meta.glob<SlotsModule>('../frame/slots.ts', { eager: true });

let registered = false;

export function registerStartScreens(): void {
  if (registered) return;
  registered = true;
  const slots = Object.values(slotModules)[0];
  if (!slots) return;
  slots.registerFrameSlot('Splash', Splash);
  slots.registerFrameSlot('FirstRunSetup', FirstRunSetup);
  slots.registerFrameSlot('DebugOverlay', () => import('../debug/DebugOverlay'));
}
