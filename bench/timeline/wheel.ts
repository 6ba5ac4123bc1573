// The timeline benchmarks' scroll in Chromium: wheel events sent through
// DevTools at a fixed rate over the middle of the message list.
import type { CDPSession, Page } from 'playwright-core';

export const LIST = '[role="log"][aria-label="Messages"]';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Sends `count` wheel events of `px` upwards, one every `everyMs`, without waiting for each to be handled. */
export async function wheelBack(page: Page, cdp: CDPSession, count: number, px: number, everyMs: number): Promise<void> {
  const box = (await page.locator(LIST).boundingBox())!;
  const start = performance.now();
  const inFlight: Promise<unknown>[] = [];
  for (let i = 0; i < count; i++) {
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
