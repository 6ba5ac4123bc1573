// The message texts render.ts and profile.ts draw: chat lines around a code block
// in one of five languages, new in every round so nothing is cached.
const FENCES: [string, string][] = [
  [
    'js',
    'const total = items.reduce((sum, item) => sum + item.price * item.count, 0);\nif (total > limit) {\n  throw new Error(`over by ${total - limit}`);\n}\nexport default total;',
  ],
  [
    'python',
    'def pages(items, size=50):\n    for start in range(0, len(items), size):\n        yield items[start:start + size]\n\nprint(list(pages(range(120))))',
  ],
  [
    'ts',
    'interface Entry { id: string; at: number }\nexport function newest(list: Entry[]): Entry | undefined {\n  return list.reduce<Entry | undefined>((a, b) => (!a || b.at > a.at ? b : a), undefined);\n}',
  ],
  [
    'rust',
    'fn main() {\n    let words: Vec<&str> = "a b c".split(\' \').collect();\n    for (i, w) in words.iter().enumerate() {\n        println!("{i}: {w}");\n    }\n}',
  ],
  ['json', '{\n  "name": "velko",\n  "private": true,\n  "workspaces": ["web", "testserver"],\n  "version": "0.19.2"\n}'],
];

/** 50 chat messages, each with a code block; `round` makes every text (and every code block) new. */
export function messages(round: number): string[] {
  return Array.from({ length: 50 }, (_, i) => {
    const [lang, code] = FENCES[i % FENCES.length];
    return (
      `Round ${round}, message ${i}: here is the **change** I meant, see \`reduce\` and _the note_ below.\n` +
      '```' +
      `${lang}\n// ${round}.${i}\n${code}\n` +
      '```\n' +
      `Does that look right? <@${1000 + i}> ||spoiler ${i}||`
    );
  });
}
