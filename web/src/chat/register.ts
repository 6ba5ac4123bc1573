// The chat screen fills the frame's chat place.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';

export function registerChat(): () => void {
  return registerFrameSlot(
    'ChatView',
    lazyPlace(() => import('./ChatView').then((m) => m.ChatView), { load: 'withFrame' }),
  );
}
