// The timeline benchmarks' scroll in Chromium: wheel events sent through
// DevTools at a fixed rate over the middle of the message list, and the frame
// test page signed in, and the benchmark channel opened there.
import type { CDPSession, Page } from 'playwright-core';
import {
  DEMO_LOGIN,
  PAGES,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
  type Teardown,
} from '../../tests/browser/harness.ts';

export const LIST = '[role="log"][aria-label="Messages"]';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Sends `count` wheel events of `px` upwards, one every `everyMs`, without
 * waiting for each to be handled; `every10` runs before every tenth.
 */
export async function wheelBack(
  page: Page,
  cdp: CDPSession,
  count: number,
  px: number,
  everyMs: number,
  every10?: () => Promise<void>,
): Promise<void> {
  const box = (await page.locator(LIST).boundingBox())!;
  const start = performance.now();
  const inFlight: Promise<unknown>[] = [];
  for (let i = 0; i < count; i++) {
    if (every10 && i % 10 === 0) await every10();
    const due = start + i * everyMs - performance.now();
    if (due > 0) await sleep(due);
    inFlight.push(
      cdp.send('Input.dispatchMouseEvent', {
        type: 'mouseWheel',
        x: box.x + box.width / 2,
        y: box.y + box.height / 2,
        deltaX: 0,
        deltaY: -px,
      }),
    );
  }
  await Promise.all(inFlight);
}

/**
 * The frame test page built without minifying, against a test server seeded
 * with a benchmark channel of `seedScale` messages, signed in.
 */
export async function openFramePage(seedScale: number, teardown: Teardown): Promise<{ page: Page; cdp: CDPSession }> {
  const server = await startTestServer({ seed: 'demo', seedScale });
  teardown.add('test server', () => server.stop());
  const { url } = await servePage({ ...PAGES.frame, env: { VELKO_PAGE_UNMINIFIED: '1' } }, teardown);
  const browser = await launchBrowser(teardown);
  const page = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 60_000 })).newPage();
  await page.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((body) => (window as any).__frame.authenticate('login', body), DEMO_LOGIN);
  await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
  const cdp = await page.context().newCDPSession(page);
  return { page, cdp };
}

/** Opens the benchmark channel by its Space and sidebar row; resolves to its id once its rows have settled. */
export async function openBenchmarkChannel(page: Page): Promise<string> {
  const bench = await page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const c = Object.values(s.channels).find((c: any) => c.name === 'benchmark') as any;
    return { id: c.id as string, space: s.spaces[c.spaceId].name as string };
  });
  await page.locator('nav[aria-label="Spaces"] [data-space-id]', { hasText: bench.space }).click();
  await page.locator(`nav[data-region="sidebar"] [data-channel-id="${bench.id}"]`).first().click();
  // A locator, not waitForSelector: the handle that returns is held by DevTools
  // and would keep its row (and what hangs on it) alive in a heap snapshot.
  await page.locator(`section[aria-label="#benchmark"] ${LIST} [data-message-id]`).first().waitFor();
  await sleep(1500);
  return bench.id;
}
