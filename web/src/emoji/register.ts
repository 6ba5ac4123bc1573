// Hands the frame the emoji picker, loaded with its data on first open.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';

let registered = false;

export function registerEmojiPicker(): void {
  if (registered) return;
  registered = true;
  registerFrameSlot(
    'EmojiPicker',
    lazyPlace(() => import('./EmojiPicker').then((m) => m.default), { load: 'onUse' }),
  );
}
