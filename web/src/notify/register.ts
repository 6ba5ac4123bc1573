// What the notifications add to the frame: the peek card layer and the badge
// sync the frame runs while the data store is ready.
import { registerFrameSlot } from '../frame/slots';
import { startBadgeSync } from './badgeSync';
import { FramePeekCardLayer } from './PeekCardLayer';

export function registerNotifySlots(): void {
  registerFrameSlot('PeekCardLayer', FramePeekCardLayer);
  registerFrameSlot('startBadgeSync', startBadgeSync);
}
