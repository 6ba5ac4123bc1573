// The parsed form of a message text: blocks holding inline nodes.

export type InlineNode =
  | { t: 'text'; v: string }
  | { t: 'br' }
  | { t: 'code'; v: string }
  | { t: 'link'; href: string }
  | { t: 'user'; id: string }
  | { t: 'emoji'; id: string; name: string; animated: boolean }
  | { t: 'channel'; id: string }
  | { t: 'everyone'; v: string }
  | { t: 'spoiler' | 'b' | 'u' | 'i' | 's'; c: InlineNode[] };

export type BlockNode =
  | { t: 'p'; c: InlineNode[] }
  | { t: 'h'; level: 1 | 2 | 3; c: InlineNode[] }
  | { t: 'li'; c: InlineNode[] }
  | { t: 'quote'; c: BlockNode[] }
  | { t: 'codeblock'; lang: string; v: string };

export type MdNode = InlineNode | BlockNode;

/**
 * Quotes inside quotes, and spoiler/bold/underline/italic/strike-through
 * inside each other, nest at most this deep; deeper markers stay text. Keeps
 * the rendered tree shallow whatever a message holds.
 */
export const MAX_QUOTE_DEPTH = 4;
export const MAX_INLINE_DEPTH = 6;
