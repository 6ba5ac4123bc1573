// Hands the frame the emoji picker, loaded with its data on first open.
import { registerFrameSlot } from '../frame/slots';
import { lazyPlace } from '../frame/lazyPlace';

let registered = false;

export function registerEmojiPicker(): void {
  if (registered) return;
  registered = true;
  registerFrameSlot(
    'EmojiPicker',
    lazyPlace(
      () => {
        // The data set's chunk loads beside the picker's own, not after the
        // picker has mounted; the picker waits for it (a failed load shows
        // its error with a retry there).
        const data = import('./emojiData').then((m) => m.loadEmojiData());
        return Promise.all([import('./EmojiPicker'), data.catch(() => null)]).then(([m, list]) => {
          if (list) m.warmGlyphs(list);
          return m.default;
        });
      },
      { load: 'onUse' },
    ),
  );
}
