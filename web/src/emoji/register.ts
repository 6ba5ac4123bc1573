// Hands the frame the emoji picker, loaded with its data on first open.
import { createElement, lazy, Suspense, type ComponentProps } from 'react';
import { registerFrameSlot } from '../frame/slots';

const LazyPicker = lazy(() => import('./EmojiPicker'));

function EmojiPickerSlot(props: ComponentProps<typeof LazyPicker>) {
  return createElement(Suspense, { fallback: null }, createElement(LazyPicker, props));
}

let registered = false;

export function registerEmojiPicker(): void {
  if (registered) return;
  registered = true;
  registerFrameSlot('EmojiPicker', EmojiPickerSlot);
}
