// The frame's emoji picker next to a rectangle; nothing while no picker is registered.
import { useSlot } from '../frame/slots';
import type { Box } from '../overlays/zoom';

export function EmojiPickerAt(props: {
  anchor: Box;
  onPick: (emoji: string) => void;
  onClose: () => void;
  side?: 'top' | 'bottom' | 'left' | 'right';
  spaceId: string | null;
}) {
  const Picker = useSlot('EmojiPicker');
  if (!Picker) return null;
  return <Picker anchor={props.anchor} side={props.side} spaceId={props.spaceId} onPick={props.onPick} onClose={props.onClose} />;
}
