// The message-text dialect as the client reads it: the cached parse, the
// large-emoji rule, the one-line flattening used by quotes, the token
// functions used by reactions, and how a link's address is shown.
import { parseBlocks } from './blocks';
import type { BlockNode } from './tree';

export { parseBlocks } from './blocks';
export { parseInline } from './inline';
export type { BlockNode, InlineNode, MdNode } from './tree';
export { MAX_INLINE_DEPTH, MAX_QUOTE_DEPTH } from './tree';

const PARSE_CACHE_LIMIT = 2000;
const parseCache = new Map<string, BlockNode[]>();

/** Blocks of a message text, cached per text (the oldest dropped past 2000 texts). */
export function parseMarkdown(text: string): BlockNode[] {
  const hit = parseCache.get(text);
  if (hit) return hit;
  const blocks = parseBlocks(text);
  if (parseCache.size > PARSE_CACHE_LIMIT) parseCache.delete(parseCache.keys().next().value!);
  parseCache.set(text, blocks);
  return blocks;
}

export function parseCacheSize(): number {
  return parseCache.size;
}

// Marks, embeddings, overrides and isolates: invisible, they reorder the
// characters after them, so "…/\u202Egnp.exe" would read as "…/exe.png".
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/**
 * A link's address as shown and in its tooltip: its direction controls
 * percent-encoded, as the address opened holds them, so what a person reads
 * is the order of the characters that are opened.
 */
export function shownAddress(href: string): string {
  return href.replace(BIDI_CONTROLS, (c) => encodeURIComponent(c));
}

const CUSTOM_EMOJI = /<(a?):([a-zA-Z0-9_]{2,32}):(\d{1,20})>/g;
const EXACT_CUSTOM_EMOJI = /^<(a?):([a-zA-Z0-9_]{2,32}):(\d{1,20})>$/;

/** The custom emoji a text consists of exactly, or null. */
export function parseCustomEmoji(text: string): { animated: boolean; name: string; id: string } | null {
  const m = EXACT_CUSTOM_EMOJI.exec(text);
  return m ? { animated: m[1] === 'a', name: m[2], id: m[3] } : null;
}

const JUMBO_REST =
  /^(?:\p{Extended_Pictographic}(?:\uFE0F|\u200D\p{Extended_Pictographic}|\p{Emoji_Modifier})*|\p{Regional_Indicator}{2}|\s)+$/u;
// Made on first use: building a segmenter loads the engine's break-iterator tables.
let graphemes: Intl.Segmenter | null = null;

/** Whether a message shows as large emoji: 1 to 27 emoji and nothing else. */
export function isJumbo(text: string): boolean {
  const trimmed = text.trim();
  if (!trimmed || trimmed.length > 1200) return false;
  // No ASCII character is an emoji: a text that starts or ends with one
  // outside a custom emoji token (most chat text) is ruled out at once.
  const first = trimmed.charCodeAt(0);
  const last = trimmed.charCodeAt(trimmed.length - 1);
  if ((first < 0x80 && first !== 0x3c) || (last < 0x80 && last !== 0x3e)) return false;
  let tokens = 0;
  const rest = trimmed
    .replace(CUSTOM_EMOJI, () => {
      tokens++;
      return ' ';
    })
    .trim();
  let count = tokens;
  if (rest) {
    if (rest.length > 200 || !JUMBO_REST.test(rest)) return false;
    for (const { segment } of (graphemes ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' })).segment(rest))
      if (segment.trim()) count++;
  }
  return count >= 1 && count <= 27;
}

/** A message text as one line of plain text (quotes, replies, notifications). */
export function flattenMarkup(text: string, userName: (id: string) => string, channelName: (id: string) => string): string {
  return text
    .replace(/<@(\d+)>/g, (_, id: string) => '@' + userName(id))
    .replace(/<#(\d+)>/g, (_, id: string) => '#' + channelName(id))
    .replace(CUSTOM_EMOJI, (_, _a: string, name: string) => `:${name}:`)
    .replace(/```[a-zA-Z]*\n?/g, '')
    .replace(/[*_~`|]{1,3}/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}
