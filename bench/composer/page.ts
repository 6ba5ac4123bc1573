// The composer's benchmark page, shared by run.ts and profile.ts: the
// composer's test page in Debian's Chromium against the chat test server's
// demo world, signed in as demo, Night Owls #general open, a 4,000-character
// draft ending in "@mi" in the box (the member suggestions open) and a bare
// textarea holding the same text.
import type { Page } from 'playwright-core';
import {
  DEMO_LOGIN,
  PAGES,
  launchBrowser,
  newContext,
  servePage,
  serveStatic,
  startTestServer,
  type Teardown,
} from '../../tests/browser/harness.ts';

/** `dir`: a composer test page built from another tree (say main's), served instead of this tree's. */
export async function openComposerBench(teardown: Teardown, opts: { unminified?: boolean; dir?: string } = {}): Promise<Page> {
  // Readable function names in a profile: the same page built without minifying.
  const spec = opts.unminified ? { ...PAGES.composer, env: { VELKO_PAGE_UNMINIFIED: '1' } } : PAGES.composer;
  let pageUrl: string;
  if (opts.dir) {
    const served = await serveStatic(opts.dir);
    teardown.add('static server of the page compared against', () => served.close());
    pageUrl = served.url;
  } else pageUrl = (await servePage(spec, teardown)).url;
  const server = await startTestServer({ seed: 'demo' });
  teardown.add('test server', () => server.stop());
  const browser = await launchBrowser(teardown);
  const context = await newContext(browser, { viewport: { width: 1000, height: 800 }, timeoutMs: 60_000 });
  const page = await context.newPage();
  await page.goto(`${pageUrl}index.html?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((body) => (window as any).__composer.authenticate('login', body), DEMO_LOGIN);
  await page.waitForSelector('[data-phase="signedIn"][data-ready-store="1"]', { state: 'attached' });
  await page.evaluate(() => (window as any).__composer.open('Night Owls', 'general'));
  await page.waitForSelector('[data-composer] textarea');

  const words = 'the quick brown fox jumps over the lazy dog and then some more words follow ';
  const draft = (words.repeat(60).slice(0, 3990) + ' @mi').slice(-4000);
  await page.locator('[data-composer] textarea').fill(draft);
  await page.waitForSelector('[role="option"]');
  await page.evaluate((text) => {
    const bare = document.createElement('textarea');
    bare.id = 'bare';
    bare.value = text;
    bare.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:120px';
    document.body.append(bare);
  }, draft);
  return page;
}
