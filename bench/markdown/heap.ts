// What keeping the emoji picker between opens would hold: the page's JavaScript
// heap and DOM nodes (after garbage collection) with the picker open and every
// category drawn, against the same page with it closed, in Debian's Chromium.
//
// Measured once per page load: after a close, Blink's count of nodes keeps
// the freed ones until they are swept, which no forced collection waits for.
//
//   node --import tsx bench/markdown/heap.ts
import { Teardown, launchBrowser, newContext } from '../../tests/browser/harness.ts';
import { markdownPageUrls } from './pages.ts';

const teardown = new Teardown();

async function main(): Promise<void> {
  try {
    const [url] = await markdownPageUrls(undefined, teardown);
    const browser = await launchBrowser(teardown);
    const context = await newContext(browser, { viewport: { width: 1280, height: 900 }, timeoutMs: 60_000 });
    const page = await context.newPage();
    await page.goto(`${url}index.html`);
    await page.waitForSelector('html[data-ready="1"]');
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const measure = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const value = (name: string) => metrics.find((m) => m.name === name)?.value ?? NaN;
      return { heapKB: Math.round(value('JSHeapUsedSize') / 1024), domNodes: value('Nodes') };
    };
    // The picker's code and data in, as after a first open.
    await page.evaluate(() => (window as any).__md.bench.openPicker());
    const closed = await measure();
    await page.evaluate(async () => {
      (window as any).__held = await (window as any).__md.bench.holdPicker();
    });
    // Every category: drawn once the page has been idle (at most 100 ms after the open).
    await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] section button').length > 1000);
    const cells = await page.evaluate(() => document.querySelectorAll('[role="dialog"] section button').length);
    const open = await measure();
    const result = { cells, closed, open, heldKB: open.heapKB - closed.heapKB, heldDomNodes: open.domNodes - closed.domNodes };
    console.log(JSON.stringify(result, null, 2));
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
