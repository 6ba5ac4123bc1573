// What the notifications add to the frame: the peek card layer and the badge
// sync the frame runs while the data store is ready.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';
import { startBadgeSync } from './badgeSync';

export function registerNotifySlots(): void {
  registerFrameSlot(
    'PeekCardLayer',
    lazyPlace(() => import('./PeekCardLayer').then((m) => m.FramePeekCardLayer)),
  );
  registerFrameSlot('startBadgeSync', startBadgeSync);
}
