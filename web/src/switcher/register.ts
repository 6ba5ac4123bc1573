// The quick switcher fills the frame's place for it: its own chunk, loaded
// when a person first opens it.
import { registerFrameSlot } from '../frame/slots';

export function registerQuickSwitcher(): () => void {
  return registerFrameSlot('QuickSwitcher', () => import('./QuickSwitcher'));
}
