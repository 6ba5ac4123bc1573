import { CustomEmoji } from '../markdown/CustomEmoji';
import { parseCustomEmoji } from '../markdown/markdown';

/** A custom emoji token as its image, anything else as text. */
export function EmojiGlyph({ emoji, className }: { emoji: string; className?: string }) {
  const custom = parseCustomEmoji(emoji);
  if (custom) return <CustomEmoji id={custom.id} name={custom.name} className={className} />;
  return <span className={className}>{emoji}</span>;
}
