// The first emoji-picker open as a timeline of the renderer's tasks (start,
// duration, what; main thread first, then the others), traced without the
// sampling profiler, which slows it down. A built test page's folder may be
// given to trace another tree's page; --after-intent loads the picker as
// pointing at its button does, untraced, and traces the open that follows.
//   node --import tsx bench/markdown/timeline.ts [--after-intent] [<built page dir>]
import { PAGES, Teardown, launchBrowser, newContext, servePage, serveStatic } from '../../tests/browser/harness.ts';

const teardown = new Teardown();
const args = process.argv.slice(2);
const afterIntent = args.includes('--after-intent');
const dir = args.find((a) => !a.startsWith('--'));
async function main() {
  try {
    const served = dir ? await serveStatic(dir) : await servePage(PAGES.markdown, teardown);
    if (dir) teardown.add('static server', () => served.close());
    const pageUrl = served.url;
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${pageUrl}index.html`);
    await page.waitForSelector('html[data-ready="1"]');
    await page.waitForTimeout(1000);
    if (afterIntent) console.log('intent ms', await page.evaluate(() => (window as any).__md.bench.intentToPick()));
    const cdp = await context.newCDPSession(page);
    const events: any[] = [];
    cdp.on('Tracing.dataCollected', (e: any) => events.push(...e.value));
    const traced = new Promise((ok) => cdp.once('Tracing.tracingComplete', ok));
    await cdp.send('Tracing.start', {
      categories: 'devtools.timeline,v8,blink.user_timing,loading,disabled-by-default-devtools.timeline',
      transferMode: 'ReportEvents',
    });
    const out = await page.evaluate(() => (window as any).__md.bench.openPicker());
    await cdp.send('Tracing.end');
    await traced;
    console.log('open ms', out.ms);
    const tids = new Map<number, number>();
    for (const e of events) if (e.name === 'FunctionCall') tids.set(e.tid, (tids.get(e.tid) ?? 0) + 1);
    const tid = [...tids].sort((a, b) => b[1] - a[1])[0][0];
    const t0 = Math.min(...events.filter((e) => e.tid === tid && e.name === 'FunctionCall').map((e) => e.ts));
    const onMain = events.filter((e) => e.tid === tid && e.ph === 'X' && e.dur > 2000);
    for (const e of onMain.sort((a, b) => a.ts - b.ts))
      console.log(
        ((e.ts - t0) / 1000).toFixed(1).padStart(8),
        (e.dur / 1000).toFixed(1).padStart(7),
        e.name,
        e.args?.data?.url?.split('/').pop() ?? e.args?.data?.functionName ?? '',
      );
    const bg = events.filter((e) => e.tid !== tid && e.ph === 'X' && e.dur > 5000 && e.ts >= t0);
    console.log('--- other threads');
    for (const e of bg.sort((a, b) => a.ts - b.ts))
      console.log(
        ((e.ts - t0) / 1000).toFixed(1).padStart(8),
        (e.dur / 1000).toFixed(1).padStart(7),
        e.name,
        e.args?.data?.url?.split('/').pop() ?? '',
      );
  } finally {
    await teardown.run();
  }
}
main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
