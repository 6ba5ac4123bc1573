// Message text and the emoji picker in Chromium (see README.md), each against a
// reference drawn by the same page in the same run, rounds interleaved:
//   render:  50 messages with code blocks through `Markdown` → painted, against
//            the same texts as plain text; and whether the first paint waited
//            for highlighting
//   picker:  open → grid painted (first open, later opens) against a bare
//            `Popover` of the picker's size; one search keystroke → painted
//
//   node --import tsx bench/markdown/render.ts [--rounds 15]
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, launchBrowser, newContext, servePage } from '../../tests/browser/harness.ts';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '15' } } });
const rounds = Number(values.rounds);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const f1 = (n: number) => +n.toFixed(1);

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
function messages(round: number): string[] {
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

async function main(): Promise<void> {
  try {
    const pageUrl = (await servePage(PAGES.markdown, teardown)).url;
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${pageUrl}index.html`);
    await page.waitForSelector('html[data-ready="1"]');
    const load = [loadavg()[0]];

    // ---- render: Markdown against plain text, interleaved (order alternates) ----
    const md: number[] = [];
    const plain: number[] = [];
    let firstPaintHighlighted = false;
    let codeShown = true;
    for (let r = 0; r < rounds + 1; r++) {
      const texts = messages(r);
      const order = r % 2 === 0 ? [false, true] : [true, false];
      for (const asPlain of order) {
        const out = await page.evaluate(({ texts, asPlain }) => (window as any).__md.bench.renderList(texts, asPlain), {
          texts,
          asPlain,
        });
        if (!asPlain) {
          // Highlighting comes after the first paint, whether the grammars are still loading (round 0) or not.
          firstPaintHighlighted ||= out.highlightedAtPaint;
          codeShown &&= out.codeShown;
        }
        if (r === 0) continue;
        (asPlain ? plain : md).push(out.ms);
      }
    }
    load.push(loadavg()[0]);

    // ---- picker: first open, later opens against a bare Popover of its size ----
    const first = await page.evaluate(() => (window as any).__md.bench.openPicker());
    const later: number[] = [];
    const bare: number[] = [];
    for (let r = 0; r < rounds; r++) {
      const pair = [
        () => page.evaluate(() => (window as any).__md.bench.openPicker()).then((o: any) => later.push(o.ms)),
        () =>
          page
            .evaluate(({ w, h }) => (window as any).__md.bench.openPopover(w, h), { w: first.width, h: first.height })
            .then((ms: number) => bare.push(ms)),
      ];
      if (r % 2) pair.reverse();
      for (const run of pair) await run();
    }
    const keys = await page.evaluate(() =>
      (window as any).__md.bench.searchKeystrokes([
        's',
        'sm',
        'smi',
        'smil',
        'smile',
        'f',
        'fi',
        'fir',
        'fire',
        'p',
        'pa',
        'par',
        'part',
        'party',
      ]),
    );
    load.push(loadavg()[0]);

    const result = {
      render: {
        messages: 50,
        rounds,
        markdownMs: f1(median(md)),
        plainMs: f1(median(plain)),
        ratio: +(median(md) / median(plain)).toFixed(2),
        firstPaintWaitedForHighlight: firstPaintHighlighted,
        codeShownAtFirstPaint: codeShown,
      },
      picker: {
        size: `${first.width}×${first.height}`,
        firstOpenMs: f1(first.ms),
        laterOpenMs: f1(median(later)),
        barePopoverMs: f1(median(bare)),
        ratio: +(median(later) / median(bare)).toFixed(2),
        keystrokeMs: { median: f1(median(keys)), max: f1(Math.max(...keys)) },
      },
      loadAverage: load.map(f1),
    };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
