// Where the time of render.ts's measurements goes, in Debian's Chromium: a
// CPU profile (self time by function) and a trace (script, style, layout,
// paint) of N rounds of one measurement.
//   VELKO_PAGE_UNMINIFIED=1 node --import tsx bench/markdown/profile.ts render|plain|picker|popover|first|search [--rounds 10] [--trace-only] [--page <built page dir>]
// --trace-only leaves the sampling profiler out (it doubles the script's share)
// and prints the trace per round, with the elements styled and objects laid out
// and how many style and layout passes took them. `popover` is the bare
// `Popover` of the picker's size that render.ts sets the later opens against.
// --page measures a built message-text test page (another commit's) instead
// of this tree's.
import { parseArgs } from 'node:util';
import { PAGES, Teardown, launchBrowser, newContext, servePage, serveStatic } from '../../tests/browser/harness.ts';
import { messages } from './texts.ts';

const { values, positionals } = parseArgs({
  options: {
    rounds: { type: 'string', default: '10' },
    'trace-only': { type: 'boolean', default: false },
    page: { type: 'string' },
  },
  allowPositionals: true,
});
const what = positionals[0] ?? 'render';
const rounds = Number(values.rounds);
const traceOnly = values['trace-only'];
const teardown = new Teardown();

async function pageAt(dir: string): Promise<{ url: string }> {
  const served = await serveStatic(dir);
  teardown.add('static server of the measured page', () => served.close());
  return served;
}

async function main(): Promise<void> {
  try {
    const pageUrl = values.page ? (await pageAt(values.page)).url : (await servePage(PAGES.markdown, teardown)).url;
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${pageUrl}index.html`);
    await page.waitForSelector('html[data-ready="1"]');
    const run = async (r: number) => {
      if (what === 'render' || what === 'plain')
        return page.evaluate(({ t, p }) => (window as any).__md.bench.renderList(t, p), { t: messages(r), p: what === 'plain' });
      if (what === 'picker' || what === 'first') return page.evaluate(() => (window as any).__md.bench.openPicker());
      if (what === 'popover') return page.evaluate(() => (window as any).__md.bench.openPopover(416, 440));
      return page.evaluate(() =>
        (window as any).__md.bench.searchKeystrokes(['s', 'sm', 'smi', 'smil', 'smile', 'f', 'fi', 'fir']),
      );
    };
    if (what !== 'first') for (let r = 0; r < 3; r++) await run(1000 + r);
    const cdp = await context.newCDPSession(page);
    if (!traceOnly) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    }
    const events: any[] = [];
    cdp.on('Tracing.dataCollected', (e: any) => events.push(...e.value));
    const traced = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,v8.execute,blink.user_timing',
      transferMode: 'ReportEvents',
    });
    if (!traceOnly) await cdp.send('Profiler.start');
    const outs: unknown[] = [];
    for (let r = 0; r < (what === 'first' ? 1 : rounds); r++) outs.push(await run(r));
    const profile = traceOnly ? null : (await cdp.send('Profiler.stop')).profile;
    await cdp.send('Tracing.end');
    await traced;
    const measured = what === 'first' ? 1 : rounds;
    console.log(JSON.stringify(outs.map((o: any) => o.ms ?? o)).slice(0, 400));

    if (profile) {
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
    }

    const sums = new Map<string, number>();
    let styled = 0;
    let laidOut = 0;
    let stylePasses = 0;
    let layoutPasses = 0;
    for (const e of events) {
      if (e.ph === 'X' && e.dur) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
      if (e.name === 'UpdateLayoutTree' && e.args?.elementCount) {
        styled += e.args.elementCount;
        stylePasses++;
      }
      if (e.name === 'Layout' && e.args?.beginData?.totalObjects) {
        laidOut += e.args.beginData.totalObjects;
        layoutPasses++;
      }
    }
    // The passes in order, for the first rounds: S elements styled, L objects laid out.
    const passes = events
      .filter(
        (e) =>
          (e.name === 'UpdateLayoutTree' && e.args?.elementCount) || (e.name === 'Layout' && e.args?.beginData?.totalObjects),
      )
      .sort((a, b) => a.ts - b.ts)
      .map((e) => (e.name === 'Layout' ? `L${e.args.beginData.totalObjects}` : `S${e.args.elementCount}`));
    console.log(`passes in order (first rounds): ${passes.slice(0, 24).join(' ')}`);
    console.log(`--- trace per round (ms; nested events overlap), ${measured} rounds`);
    for (const [k, ms] of [...sums].sort((a, b) => b[1] - a[1]).slice(0, 20))
      console.log((ms / measured).toFixed(2).padStart(8), k);
    console.log(
      `elements styled per round ${(styled / measured).toFixed(0)} in ${(stylePasses / measured).toFixed(1)} passes, ` +
        `layout objects per round ${(laidOut / measured).toFixed(0)} in ${(layoutPasses / measured).toFixed(1)} passes`,
    );
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
