// Where the time of render.ts's measurements goes, in Debian's Chromium: a
// CPU profile (self time by function) and a trace (script, style, layout,
// paint) of N rounds of one measurement.
//   VELKO_PAGE_UNMINIFIED=1 node --import tsx bench/markdown/profile.ts render|plain|picker|first|search [--rounds 10]
import { parseArgs } from 'node:util';
import { PAGES, Teardown, launchBrowser, newContext, servePage } from '../../tests/browser/harness.ts';

const { values, positionals } = parseArgs({ options: { rounds: { type: 'string', default: '10' } }, allowPositionals: true });
const what = positionals[0] ?? 'render';
const rounds = Number(values.rounds);
const teardown = new Teardown();

const texts = (r: number) =>
  Array.from(
    { length: 50 },
    (_, i) =>
      `Round ${r}, message ${i}: here is the **change** I meant, see \`reduce\` and _the note_ below.\n` +
      '```js\n' +
      `// ${r}.${i}\nconst total = items.reduce((sum, item) => sum + item.price, 0);\nexport default total;\n` +
      '```\n' +
      `Does that look right? <@${1000 + i}> ||spoiler ${i}||`,
  );

async function main(): Promise<void> {
  try {
    const pageUrl = (await servePage(PAGES.markdown, teardown)).url;
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${pageUrl}index.html`);
    await page.waitForSelector('html[data-ready="1"]');
    const run = async (r: number) => {
      if (what === 'render' || what === 'plain')
        return page.evaluate(({ t, p }) => (window as any).__md.bench.renderList(t, p), { t: texts(r), p: what === 'plain' });
      if (what === 'picker' || what === 'first') return page.evaluate(() => (window as any).__md.bench.openPicker());
      return page.evaluate(() =>
        (window as any).__md.bench.searchKeystrokes(['s', 'sm', 'smi', 'smil', 'smile', 'f', 'fi', 'fir']),
      );
    };
    if (what !== 'first') for (let r = 0; r < 3; r++) await run(1000 + r);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    const events: any[] = [];
    cdp.on('Tracing.dataCollected', (e: any) => events.push(...e.value));
    const traced = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,v8.execute,blink.user_timing',
      transferMode: 'ReportEvents',
    });
    await cdp.send('Profiler.start');
    const outs: unknown[] = [];
    for (let r = 0; r < (what === 'first' ? 1 : rounds); r++) outs.push(await run(r));
    const { profile } = await cdp.send('Profiler.stop');
    await cdp.send('Tracing.end');
    await traced;
    console.log(JSON.stringify(outs.map((o: any) => o.ms ?? o)).slice(0, 400));

    const self = new Map<string, number>();
    const dt = profile.timeDeltas as number[];
    const byId = new Map<number, any>(profile.nodes.map((n: any) => [n.id, n]));
    profile.samples?.forEach((id: number, i: number) => {
      const f = byId.get(id).callFrame;
      const key = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
      self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
    });
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
    for (const [k, ms] of top) console.log(ms.toFixed(1).padStart(8), k);

    const sums = new Map<string, number>();
    for (const e of events) if (e.ph === 'X' && e.dur) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
    console.log('--- trace (ms, summed, nested events overlap)');
    for (const [k, ms] of [...sums].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(ms.toFixed(1).padStart(8), k);
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
