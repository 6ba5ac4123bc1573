// The timing loops of parse.ts, free of Node's APIs so that the same code runs
// in Node and, bundled, in Chromium's page (`parse.ts --chromium`).

export interface TimedParser {
  name: string;
  parse: (text: string) => unknown;
}

export interface ParseTimes {
  /** Per parser: ms to parse the chat corpus once, best of the rounds. */
  chatMs: number[];
  /** Per adversarial text, per parser: ns per character at each size. */
  adversarial: { label: string; perChar: number[][] }[];
}

export const SIZES = [1_000, 10_000, 100_000];

export function repeatTo(unit: string, size: number): string {
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
}

export function measureParsers(
  parsers: readonly TimedParser[],
  chat: readonly string[],
  adversarial: Record<string, string>,
  rounds: number,
): ParseTimes {
  const gc = (globalThis as { gc?: () => void }).gc;
  let sink = 0;

  /** Best of `rounds` runs of parsing every text once, in ms. */
  function time(p: TimedParser, texts: readonly string[]): number {
    let best = Infinity;
    for (let r = 0; r < rounds; r++) {
      gc?.();
      const t0 = performance.now();
      for (const t of texts) sink ^= (p.parse(t) as unknown[]).length;
      best = Math.min(best, performance.now() - t0);
    }
    return best;
  }

  for (const p of parsers) time(p, chat.slice(0, 50)); // warm up
  const chatMs = parsers.map((p) => time(p, chat));
  const rows = Object.entries(adversarial).map(([label, unit]) => {
    const texts = SIZES.map((n) => repeatTo(unit, n));
    const perChar = parsers.map((p) =>
      texts.map((t, i) => {
        // The same 1 MB of text at every size, so allocation and collection weigh the same.
        const reps = Math.round(1_000_000 / SIZES[i]);
        const ms = time(p, Array<string>(reps).fill(t));
        return (ms * 1e6) / (reps * t.length);
      }),
    );
    return { label, perChar };
  });
  if (sink === 0.5) chatMs.push(sink);
  return { chatMs, adversarial: rows };
}

export interface LargeArrayCost {
  slots: number;
  /** µs per fresh copy of an array of `slots` references, best of 5. */
  us: number;
}

/**
 * What a fresh array costs just below and just above the lengths where V8
 * makes its storage a large object (past 128 KB: some 16,000 references with
 * 8-byte slots, some 32,000 with pointer compression's 4).
 */
export function largeArrayCost(): LargeArrayCost[] {
  const from = new Array<object>(40_000).fill({});
  let sink = 0;
  const costs = [16_000, 17_000, 32_000, 33_000].map((slots) => {
    const reps = Math.round(2e6 / slots);
    let best = Infinity;
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      for (let i = 0; i < reps; i++) sink ^= from.slice(0, slots).length;
      best = Math.min(best, performance.now() - t0);
    }
    return { slots, us: (best * 1e3) / reps };
  });
  if (sink === 0.5) costs.push({ slots: 0, us: sink });
  return costs;
}
