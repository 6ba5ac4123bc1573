// The chat screen fills the frame's chat place.
import { registerFrameSlot } from '../frame/slots';
import { ChatView } from './ChatView';

export function registerChat(): () => void {
  return registerFrameSlot('ChatView', ChatView);
}
