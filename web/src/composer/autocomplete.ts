// What the composer offers while the user types a mention, a channel or a
// shortcode: the trigger under the caret, the rows to pick from, and the text
// after a pick. Plain functions over plain data; the component feeds them.
import { customEmojiToken, type CustomEmojiEntry } from '../expressions/packs';
import type { EmojiEntry } from '../emoji/emojiData';
import type { NamedId } from './codec';

export type TriggerKind = 'user' | 'channel' | 'emoji';

export interface Trigger {
  kind: TriggerKind;
  /** What was typed after the sigil. */
  query: string;
  /** Index of the sigil. */
  start: number;
}

const TRIGGER = /(^|\s)([@#:])([\p{L}\p{N}_.+-]*)$/u;
const KINDS: Record<string, TriggerKind> = { '@': 'user', '#': 'channel', ':': 'emoji' };
export const QUERY_MAX = 32;

/** The trigger that ends at the caret, or null (also inside an open code span). */
export function autocompleteTrigger(text: string, caret: number): Trigger | null {
  const before = text.slice(0, caret);
  let ticks = 0;
  for (let i = before.indexOf('`'); i >= 0; i = before.indexOf('`', i + 1)) ticks++;
  if (ticks % 2 === 1) return null;
  const m = TRIGGER.exec(before);
  if (!m) return null;
  const kind = KINDS[m[2]];
  const query = m[3];
  if ((kind === 'emoji' && query.length < 2) || query.length > QUERY_MAX) return null;
  return { kind, query, start: caret - query.length - 1 };
}

export interface Suggestion {
  key: string;
  label: string;
  hint?: string;
  /** What the row shows at its start. */
  icon:
    | { kind: 'text'; text: string }
    | { kind: 'avatar'; userId: string }
    | { kind: 'image'; url: string }
    | { kind: 'glyph'; emoji: string };
  /** The text put into the box. */
  insert: string;
  /** The token a pick remembers for the inserted text (user, channel, custom emoji). */
  token?: string;
}

export interface UserCandidate extends NamedId {
  displayName: string;
}

export interface SuggestionSources {
  users: readonly UserCandidate[];
  channels: readonly NamedId[];
  /** Whether the channel is in a Space and I may mention everyone there. */
  everyone: boolean;
  /** Custom emoji search of the channel's Space (exact, prefix, substring; pack order). */
  customEmoji(query: string, limit: number): readonly CustomEmojiEntry[];
  /** Name of a pack's Space; none for global packs. */
  packHint(packId: string): string | undefined;
  emojiImage(id: string): string;
  /** Unicode emoji search; empty while the data is not loaded. */
  unicodeEmoji(query: string, limit: number): readonly EmojiEntry[];
}

export const EVERYONE_HINT = 'Notify everyone who can see this channel';
const ROWS = 8;
const CUSTOM_ROWS = 5;

// Made on first use: building a collator loads the engine's collation tables.
let collator: Intl.Collator | null = null;

export function composerSuggestions(trigger: Trigger, from: SuggestionSources): Suggestion[] {
  const q = trigger.query.toLowerCase();
  if (trigger.kind === 'emoji') {
    const custom = from.customEmoji(q, CUSTOM_ROWS);
    const rows: Suggestion[] = custom.map((e) => ({
      key: `c${e.id}`,
      label: `:${e.name}:`,
      hint: from.packHint(e.spaceId),
      icon: { kind: 'image', url: from.emojiImage(e.id) },
      insert: `:${e.name}:`,
      token: customEmojiToken(e),
    }));
    for (const e of from.unicodeEmoji(q, ROWS - Math.min(custom.length, 4))) {
      rows.push({ key: `u${e.e}`, label: `:${e.code}:`, icon: { kind: 'glyph', emoji: e.e }, insert: e.e });
    }
    return rows;
  }
  if (trigger.kind === 'channel') {
    return from.channels
      .filter((c) => c.name.includes(q))
      .slice(0, ROWS)
      .map((c) => ({ key: c.id, label: c.name, icon: { kind: 'text', text: '#' }, insert: `#${c.name}`, token: `<#${c.id}>` }));
  }
  const matches = from.users.filter((u) => u.name.toLowerCase().includes(q) || u.displayName.toLowerCase().includes(q));
  const starts = (u: UserCandidate) => (u.name.toLowerCase().startsWith(q) ? 0 : 1);
  matches.sort((a, b) => starts(a) - starts(b) || (collator ??= new Intl.Collator()).compare(a.name, b.name));
  const rows: Suggestion[] = matches.slice(0, ROWS).map((u) => ({
    key: u.id,
    label: u.displayName,
    hint: `@${u.name}`,
    icon: { kind: 'avatar', userId: u.id },
    insert: `@${u.name}`,
    token: `<@${u.id}>`,
  }));
  if (from.everyone && 'everyone'.startsWith(q)) {
    rows.push({
      key: 'everyone',
      label: '@everyone',
      hint: EVERYONE_HINT,
      icon: { kind: 'text', text: '@' },
      insert: '@everyone',
    });
  }
  return rows;
}

/** The text after picking `insert` for the trigger: it replaces the sigil up to the caret, followed by one space. */
export function applyPick(text: string, trigger: Trigger, caret: number, insert: string): { text: string; caret: number } {
  const head = text.slice(0, trigger.start) + insert + ' ';
  return { text: head + text.slice(caret), caret: head.length };
}

/** Key of the token memory for a picked row's inserted text. */
export function memoryKey(insert: string): string {
  return insert.toLowerCase();
}
