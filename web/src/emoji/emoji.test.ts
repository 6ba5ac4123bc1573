import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import compact from 'emojibase-data/en/compact.json';
import github from 'emojibase-data/en/shortcodes/github.json';
import { table } from './emojibaseData';
import {
  buildEntries,
  emojiData,
  entriesByGroup,
  loadEmojiData,
  packEntries,
  resetEmojiDataForTests,
  searchEmoji,
  unpackEntries,
  type EmojiEntry,
  type RawEmoji,
} from './emojiData';
import { DEFAULT_RECENT, recentEmoji, recordEmojiUse } from './recent';

const raw: RawEmoji[] = [
  { hexcode: '1F525', label: 'fire', unicode: '🔥', group: 8, order: 30, tags: ['flame', 'hot'] },
  { hexcode: '1F600', label: 'grinning face', unicode: '😀', group: 0, order: 1, tags: ['face', 'grin'] },
  { hexcode: '1F3FB', label: 'light skin tone', unicode: '🏻', group: 2, order: 5 },
  { hexcode: '1F1E6', label: 'regional indicator A', unicode: '🇦' },
  { hexcode: '1F44D', label: 'thumbs up', unicode: '👍', group: 1, order: 10, tags: ['+1', 'yes'] },
  { hexcode: '1F9EF', label: 'Fire Extinguisher!', unicode: '🧯', group: 7, order: 20 },
  { hexcode: '1FAE9', label: 'face with bags under eyes', unicode: '🫩', group: 0, order: 2 },
];
const shortcodes = { '1F525': 'fire', '1F600': ['grinning', 'grinning_face'], '1F44D': ['+1', 'thumbsup'] };

// Importing the real data set (about 1 MB of JSON) is slow on a loaded machine.
describe('emoji data', { timeout: 30_000 }, () => {
  beforeEach(() => resetEmojiDataForTests());

  it('keeps grouped, drawable emoji in data order with their shortcodes', () => {
    const list = buildEntries(raw, shortcodes);
    expect(list.map((e) => e.e)).toEqual(['😀', '👍', '🧯', '🔥']);
    expect(list[0]).toMatchObject({ code: 'grinning', codes: ['grinning', 'grinning_face'], tags: ['face', 'grin'] });
    expect(list[2].codes).toEqual(['fire_extinguisher_']);
    expect(list[3].codes).toEqual(['fire']);
  });

  it('loads once for every caller, and may be retried after a failure', async () => {
    let calls = 0;
    const failing = () => {
      calls++;
      return Promise.reject(new Error('chunk failed'));
    };
    await expect(loadEmojiData(failing)).rejects.toThrow('chunk failed');
    expect(emojiData()).toBeUndefined();
    const good = () => {
      calls++;
      return Promise.resolve({ list: raw, shortcodes });
    };
    const [a, b] = await Promise.all([loadEmojiData(good), loadEmojiData(good)]);
    expect(a).toBe(b);
    expect(calls).toBe(2);
    expect(emojiData()).toBe(a);
  });

  it('loads the real data set, leaving out skin tones and emoji the font cannot draw', async () => {
    const list = await loadEmojiData();
    expect(list.length).toBeGreaterThan(1800);
    expect(list.some((e) => e.group === 2)).toBe(false);
    expect(list.some((e) => e.e === '🫩')).toBe(false);
    expect(list.find((e) => e.name === 'thumbs up')?.codes).toContain('+1');
    // Emoji written with a presentation selector keep it.
    expect(list.find((e) => e.name === 'smiling face')?.e).toBe('\u263A\uFE0F');
  });

  it('ships the table the data set gives (run scripts/emoji-table.ts after updating emojibase-data)', () => {
    const built = buildEntries(compact as RawEmoji[], github);
    expect(table).toBe(packEntries(built));
    expect(unpackEntries(table)).toEqual(built);
  });

  it('groups a loaded list by category in list order, once per list', () => {
    const list = buildEntries(raw, shortcodes);
    const groups = entriesByGroup(list);
    expect([...groups].map(([g, entries]) => [g, entries.map((e) => e.e)])).toEqual([
      [0, ['😀']],
      [1, ['👍']],
      [7, ['🧯']],
      [8, ['🔥']],
    ]);
    // A later picker open gets the same groups; a newly loaded list gets its own.
    expect(entriesByGroup(list)).toBe(groups);
    expect(entriesByGroup([...list])).not.toBe(groups);
  });

  it('packs entries losslessly and refuses a separator inside a field', () => {
    const list = buildEntries(raw, shortcodes);
    expect(unpackEntries(packEntries(list))).toEqual(list);
    expect(() => packEntries([{ ...list[0], tags: ['a,b'] }])).toThrow(/separator/);
  });
});

describe('searchEmoji', () => {
  beforeEach(async () => {
    resetEmojiDataForTests();
    await loadEmojiData(() => Promise.resolve({ list: raw, shortcodes }));
  });

  it.each<[string, string[]]>([
    ['fire', ['🔥', '🧯']],
    [':fire:', ['🔥', '🧯']],
    ['hot ', []],
    ['grin', ['😀']],
    ['thumbs', ['👍']],
    ['hot', ['🔥']],
    ['yes', ['👍']],
    ['', ['😀', '👍', '🧯', '🔥']],
  ])('%j finds %j', (query, expected) => {
    expect(searchEmoji(query).map((e) => e.e)).toEqual(expected);
  });

  it('returns nothing before the data is loaded', () => {
    resetEmojiDataForTests();
    expect(searchEmoji('fire')).toEqual([]);
  });

  it('breaks ties of score and order by list position, also when narrowing an earlier query', async () => {
    resetEmojiDataForTests();
    const same = [0, 1, 2].map((n) => ({ hexcode: `1F60${n}`, label: `smile ${n}`, unicode: `x${n}`, group: 0 }));
    await loadEmojiData(() => Promise.resolve({ list: same, shortcodes: {} }));
    expect(searchEmoji('smi').map((e) => e.e)).toEqual(['x0', 'x1', 'x2']);
    expect(searchEmoji('smile').map((e) => e.e)).toEqual(['x0', 'x1', 'x2']);
  });
});

/** The search as first written: every entry scored for every query, no index. */
function searchByScan(list: readonly EmojiEntry[], query: string, limit: number): string[] {
  let q = query.toLowerCase();
  if (q.startsWith(':')) q = q.slice(1);
  if (q.endsWith(':')) q = q.slice(0, -1);
  if (!q) return list.slice(0, limit).map((e) => e.e);
  const scored: { e: EmojiEntry; score: number }[] = [];
  for (const e of list) {
    let score = 0;
    for (const code of e.codes) {
      const s = code === q ? 100 : code.startsWith(q) ? 80 - code.length / 10 : code.includes(q) ? 50 : 0;
      if (s > score) score = s;
    }
    if (!score && e.name.toLowerCase().includes(q)) score = 40;
    if (!score && e.tags.some((t) => t.startsWith(q))) score = 30;
    if (score) scored.push({ e, score });
  }
  scored.sort((a, b) => b.score - a.score || a.e.order - b.e.order);
  return scored.slice(0, limit).map((s) => s.e.e);
}

// The index keeps each query's matches and narrows the next query from them:
// typing, correcting and retyping must find what a fresh scan finds.
describe('searchEmoji over the real data set', { timeout: 30_000 }, () => {
  it('finds what a scan of every entry finds, keystroke by keystroke', async () => {
    resetEmojiDataForTests();
    const list = await loadEmojiData();
    const typed = [
      ...['s', 'sm', 'smi', 'smil', 'smile', 'smil', 'smi', 'smirk'],
      ...['f', 'fi', 'fir', 'fire', 'fire ', 'fir', 'fla', 'flag', 'flag_', 'flags'],
      ...[':', ':h', ':he', ':hea', ':hear', ':heart', ':heart:', 'heart', 'hearts', 'x'],
      ...['1', '+', '+1', 'a', 'ab', 'abc', 'ç', 'face', 'facepalm', 'FACE', 'Face W'],
      // more queries than the index keeps, then earlier ones again
      ...'abcdefghijklmnopqrstuvwxyz0123456789'.split('').map((c) => `t${c}`),
      ...['s', 'sm', 'smile', 'f', 'fire'],
    ];
    for (const q of typed)
      expect(
        searchEmoji(q, 120).map((e) => e.e),
        q,
      ).toEqual(searchByScan(list, q, 120));
    expect(searchEmoji('s', 5000).map((e) => e.e)).toEqual(searchByScan(list, 's', 5000));
  });
});

describe('recent emoji', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it('starts with the defaults and puts a pick first', () => {
    expect(recentEmoji()).toEqual(DEFAULT_RECENT);
    recordEmojiUse('🦉');
    expect(recentEmoji()).toEqual(['🦉', ...DEFAULT_RECENT]);
    recordEmojiUse('🔥');
    expect(recentEmoji().slice(0, 3)).toEqual(['🔥', '🦉', '👍']);
  });

  it('drops the oldest at the 25th distinct pick', () => {
    for (let i = 0; i < 25; i++) recordEmojiUse(`<:e${i}:${i}>`);
    const list = recentEmoji();
    expect(list).toHaveLength(24);
    expect(list[0]).toBe('<:e24:24>');
    expect(list).not.toContain('<:e0:0>');
  });

  it.each(['not json', '{}', '[]', '[1,2]'])('falls back to the defaults on %j', (stored) => {
    localStorage.setItem('qn.emoji.recent', stored);
    expect(recentEmoji()).toEqual(DEFAULT_RECENT);
  });
});
