// Standard emoji: the lazily loaded data set as `EmojiEntry` records, and the
// search the picker and the composer's autocomplete use.
import { emojiQuery } from '../expressions/packs';

export interface EmojiEntry {
  /** The emoji itself. */
  e: string;
  name: string;
  /** First shortcode. */
  code: string;
  codes: string[];
  tags: string[];
  group: number;
  order: number;
}

export interface RawEmoji {
  hexcode: string;
  label: string;
  unicode: string;
  group?: number;
  order?: number;
  tags?: string[];
}

export type RawShortcodes = Record<string, string | string[]>;

/** Picker order of the data set's groups (2, the skin-tone components, is never shown). */
export const emojiCategories: readonly { id: number; name: string; icon: string }[] = [
  { id: 0, name: 'Smileys & Emotion', icon: '😀' },
  { id: 1, name: 'People & Body', icon: '👋' },
  { id: 3, name: 'Animals & Nature', icon: '🐻' },
  { id: 4, name: 'Food & Drink', icon: '🍔' },
  { id: 6, name: 'Activities', icon: '⚽' },
  { id: 5, name: 'Travel & Places', icon: '✈️' },
  { id: 7, name: 'Objects', icon: '💡' },
  { id: 8, name: 'Symbols', icon: '❤️' },
  { id: 9, name: 'Flags', icon: '🏁' },
];

/**
 * Emoji of Unicode Emoji versions above 15.1, which the desktop's emoji font
 * (Noto Color Emoji 2.042 on Debian 12) cannot draw: they would show as empty
 * boxes. The data set's full edition lists each emoji's version; this list is
 * what it gives for versions 16 and 17.
 */
export const UNDRAWABLE = new Set([
  '1FAE9',
  '1FAEA',
  '1FAEF',
  '1FAC8',
  '1F9D1-200D-1FA70',
  '1FAC6',
  '1FACD',
  '1FABE',
  '1FADC',
  '1F6D8',
  '1FA8A',
  '1FA89',
  '1FA8E',
  '1FA8F',
  '1FADF',
  '1F1E8-1F1F6',
]);

export function buildEntries(list: readonly RawEmoji[], shortcodes: RawShortcodes): EmojiEntry[] {
  const out: EmojiEntry[] = [];
  for (const raw of list) {
    if (raw.group === undefined || raw.group === 2 || UNDRAWABLE.has(raw.hexcode)) continue;
    const mapped = shortcodes[raw.hexcode];
    const codes =
      mapped === undefined
        ? [raw.label.toLowerCase().replace(/[^a-z0-9]+/g, '_')]
        : typeof mapped === 'string'
          ? [mapped]
          : mapped;
    out.push({
      e: raw.unicode,
      name: raw.label,
      code: codes[0],
      codes,
      tags: raw.tags ?? [],
      group: raw.group,
      order: raw.order ?? 0,
    });
  }
  return out.sort((a, b) => a.order - b.order);
}

// The data set ships as a packed table (emojibaseData.ts, written by
// scripts/emoji-table.ts from emojibase-data): one line per emoji, tab-separated
// fields, the emoji as hex code points. It is a tenth of the data set's JSON
// and all ASCII, so the engine parses its chunk in a few milliseconds instead of
// hundreds, and the first opening of the picker does not wait for it.
const FIELD = '\t';
const ITEM = ',';

function hexOf(text: string): string {
  return Array.from(text, (c) => c.codePointAt(0)!.toString(16).toUpperCase()).join('-');
}

/** Entries as one line each: emoji (hex code points), name, codes, tags, group, order. */
export function packEntries(list: readonly EmojiEntry[]): string {
  return list
    .map((e) => {
      for (const part of [e.name, ...e.codes, ...e.tags])
        if (part.includes(FIELD) || part.includes('\n') || (part !== e.name && part.includes(ITEM)))
          throw new Error(`emoji table: a separator inside ${JSON.stringify(part)}`);
      return [hexOf(e.e), e.name, e.codes.join(ITEM), e.tags.join(ITEM), e.group, e.order].join(FIELD);
    })
    .join('\n');
}

export function unpackEntries(table: string): EmojiEntry[] {
  const out: EmojiEntry[] = [];
  for (const line of table.split('\n')) {
    if (!line) continue;
    const [hex, name, codes, tags, group, order] = line.split(FIELD);
    const list = codes.split(ITEM);
    out.push({
      e: String.fromCodePoint(...hex.split('-').map((h) => parseInt(h, 16))),
      name,
      code: list[0],
      codes: list,
      tags: tags ? tags.split(ITEM) : [],
      group: Number(group),
      order: Number(order),
    });
  }
  return out;
}

/** The packed table, or the data set as emojibase gives it (tests, small fixtures). */
export type EmojiSource = { table: string } | { list: readonly RawEmoji[]; shortcodes: RawShortcodes };

let entries: EmojiEntry[] | null = null;
let loading: Promise<EmojiEntry[]> | null = null;

/** Loads the data set once; later calls share the same load. A failed load may be retried. */
export function loadEmojiData(importData: () => Promise<EmojiSource> = () => import('./emojibaseData')): Promise<EmojiEntry[]> {
  if (entries) return Promise.resolve(entries);
  loading ??= importData().then(
    (m) => {
      entries = 'table' in m ? unpackEntries(m.table) : buildEntries(m.list, m.shortcodes);
      searchIndex(entries); // with the load, not with the first keystroke
      return entries;
    },
    (err) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/** The loaded list, or undefined before the load finished. */
export function emojiData(): EmojiEntry[] | undefined {
  return entries ?? undefined;
}

/** Test helper: forget the loaded data. */
export function resetEmojiDataForTests(): void {
  entries = null;
  loading = null;
}

// The entries by category, made once per loaded list: a later opening of the
// picker does not sort 1,900 entries into groups again.
let grouped: { list: readonly EmojiEntry[]; groups: ReadonlyMap<number, EmojiEntry[]> } | null = null;
export function entriesByGroup(list: readonly EmojiEntry[]): ReadonlyMap<number, EmojiEntry[]> {
  if (grouped?.list !== list) {
    const groups = new Map<number, EmojiEntry[]>();
    for (const e of list) {
      const g = groups.get(e.group);
      if (g) g.push(e);
      else groups.set(e.group, [e]);
    }
    grouped = { list, groups };
  }
  return grouped.groups;
}

// The standard search's index, made once per loaded list (with the load):
// each entry's label lower-cased, and its codes, that label and its tags in
// one string (an entry whose string lacks the query cannot match it, so most
// of a scan is one `includes`). A query's matches are kept, best first, for the queries
// typed after it: a query that extends an earlier one only matches entries
// the earlier one matched (a code, the label or a tag holding the longer
// query holds the shorter), so each keystroke after the first letter scores
// the last keystroke's matches instead of the whole list.
interface SearchIndex {
  list: readonly EmojiEntry[];
  names: string[];
  haystacks: string[];
  /** Matches by query, as indices into `list` in result order; the most recent last. */
  matched: Map<string, number[]>;
}

/** Queries whose matches are kept: a few words typed and corrected. */
const KEPT_QUERIES = 32;

let index: SearchIndex | null = null;
function searchIndex(list: readonly EmojiEntry[]): SearchIndex {
  if (index?.list !== list) {
    const names = list.map((e) => e.name.toLowerCase());
    const haystacks = list.map((e, i) => [...e.codes, names[i], ...e.tags].join('\n'));
    index = { list, names, haystacks, matched: new Map() };
  }
  return index;
}

/** An entry's score for a query (0: no match): shortcode, then label, then tag. */
function scoreOf(e: EmojiEntry, name: string, q: string): number {
  let score = 0;
  for (const code of e.codes) {
    const s = code === q ? 100 : code.startsWith(q) ? 80 - code.length / 10 : code.includes(q) ? 50 : 0;
    if (s > score) score = s;
  }
  if (!score && name.includes(q)) score = 40;
  if (!score && e.tags.some((t) => t.startsWith(q))) score = 30;
  return score;
}

/** Indices of every entry matching `q`, best first; ties by `order`, then list position. */
function matchesOf(ix: SearchIndex, q: string): number[] {
  const kept = ix.matched.get(q);
  if (kept) {
    ix.matched.delete(q);
    ix.matched.set(q, kept);
    return kept;
  }
  let from: number[] | undefined;
  for (let n = q.length - 1; n > 0 && !from; n--) from = ix.matched.get(q.slice(0, n));
  const scored: { i: number; score: number }[] = [];
  const count = from ? from.length : ix.list.length;
  for (let k = 0; k < count; k++) {
    const i = from ? from[k] : k;
    if (!ix.haystacks[i].includes(q)) continue;
    const score = scoreOf(ix.list[i], ix.names[i], q);
    if (score) scored.push({ i, score });
  }
  scored.sort((a, b) => b.score - a.score || ix.list[a.i].order - ix.list[b.i].order || a.i - b.i);
  const found = scored.map((s) => s.i);
  ix.matched.set(q, found);
  if (ix.matched.size > KEPT_QUERIES) ix.matched.delete(ix.matched.keys().next().value!);
  return found;
}

/** Standard emoji matching a query, best first (shortcode, then label, then tag). */
export function searchEmoji(query: string, limit = 40): EmojiEntry[] {
  if (!entries) return [];
  const q = emojiQuery(query);
  if (!q) return entries.slice(0, limit);
  const ix = searchIndex(entries);
  return matchesOf(ix, q)
    .slice(0, limit)
    .map((i) => ix.list[i]);
}
