// Ordering, naming and searching expression packs, shared by the emoji and
// sticker pickers, the markdown renderer, the composer and the soundboard.
import { customEmojiUrlOf, tokenManager } from '../api';
import { isGlobalPack } from '../stores/constants';
import type { ExpressionPack, Id, Space } from '../stores/records';

export type PackEmoji = ExpressionPack['emojis'][number];

/** A custom emoji with the pack it belongs to. */
export interface CustomEmojiEntry extends PackEmoji {
  spaceId: Id;
}

export function emojiImageUrl(emojiId: Id): string {
  return customEmojiUrlOf(tokenManager.serverUrl, emojiId);
}

export function customEmojiToken(emoji: Pick<PackEmoji, 'id' | 'name' | 'animated'>): string {
  return `<${emoji.animated ? 'a' : ''}:${emoji.name}:${emoji.id}>`;
}

/**
 * Pack ids in picker order: the given Space, then the user's other Spaces in
 * sidebar order, then the global packs; only packs the store holds.
 */
export function packOrder(bySpace: Record<Id, ExpressionPack>, spaceOrder: readonly Id[], spaceId: Id | null): Id[] {
  const ids: Id[] = [];
  const seen = new Set<Id>();
  const add = (id: Id) => {
    if (seen.has(id)) return;
    seen.add(id);
    if (Object.hasOwn(bySpace, id)) ids.push(id);
  };
  if (spaceId) add(spaceId);
  for (const id of spaceOrder) add(id);
  const globals = Object.keys(bySpace).filter((id) => bySpace[id].pack || isGlobalPack(id));
  if (!globals.length) globals.push('0');
  for (const id of globals) add(id);
  return ids;
}

export function packName(packId: Id, bySpace: Record<Id, ExpressionPack>, spaces: Record<Id, Space>): string {
  const own = bySpace[packId]?.pack?.name;
  if (own) return own;
  if (packId === '0') return 'Velko';
  return spaces[packId]?.name || 'Space';
}

function orderedEmoji(bySpace: Record<Id, ExpressionPack>, order: readonly Id[]): CustomEmojiEntry[] {
  const out: CustomEmojiEntry[] = [];
  for (const id of order) for (const e of bySpace[id].emojis) out.push({ ...e, spaceId: id });
  return out;
}

export function findCustomEmoji(
  name: string,
  bySpace: Record<Id, ExpressionPack>,
  spaceOrder: readonly Id[],
  spaceId: Id | null,
): CustomEmojiEntry | null {
  const wanted = name.toLowerCase();
  for (const id of packOrder(bySpace, spaceOrder, spaceId)) {
    const hit = bySpace[id].emojis.find((e) => e.name.toLowerCase() === wanted);
    if (hit) return { ...hit, spaceId: id };
  }
  return null;
}

/** Strips one leading and one trailing ":" and lower-cases. */
export function emojiQuery(query: string): string {
  let q = query.toLowerCase();
  if (q.startsWith(':')) q = q.slice(1);
  if (q.endsWith(':')) q = q.slice(0, -1);
  return q;
}

/** Custom emoji by exact name, then prefix, then substring; ties in pack order. */
export function searchCustomEmoji(
  query: string,
  bySpace: Record<Id, ExpressionPack>,
  spaceOrder: readonly Id[],
  spaceId: Id | null,
  limit = 8,
): CustomEmojiEntry[] {
  const q = emojiQuery(query);
  const scored: { e: CustomEmojiEntry; score: number; index: number }[] = [];
  orderedEmoji(bySpace, packOrder(bySpace, spaceOrder, spaceId)).forEach((e, index) => {
    const name = e.name.toLowerCase();
    const score = name === q ? 3 : name.startsWith(q) ? 2 : name.includes(q) ? 1 : 0;
    if (score) scored.push({ e, score, index });
  });
  scored.sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.slice(0, limit).map((s) => s.e);
}
