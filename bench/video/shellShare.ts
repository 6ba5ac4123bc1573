// Going live from the real shell: the page's share popover at a chosen resolution and
// frame rate, then the shell's own "Share your screen" dialog answered with Return.
import { waitUntil, type CdpClient } from '../../tests/lib/cdp.ts';
import type { World } from '../../tests/lib/world.ts';
import { clickOn, clickText } from '../../tests/shell/start-page.ts';

const POPOVER = '[role="dialog"][aria-label="Share your screen"]';

/** Shares the shell's screen at `resolution` ("1080p", …) and `fps` ("30 FPS", …); resolves once the page is sharing. */
export async function goLive(page: CdpClient, world: World, resolution: string, fps: string): Promise<void> {
  await clickOn(page, 'section button[aria-label="Share your screen"]');
  await clickText(page, `${POPOVER} [role="radio"]`, resolution);
  await clickText(page, `${POPOVER} [role="radio"]`, fps);
  await clickText(page, `${POPOVER} button`, 'Go live');
  const dialog = await waitUntil(async () => (await world.x11.windowsNamed('^Share your screen$'))[0], {
    timeoutMs: 15_000,
    what: 'the share dialog',
  });
  await world.x11.xdotool('windowactivate', '--sync', dialog);
  await world.x11.xdotool('key', '--clearmodifiers', 'Return');
  await page.waitForExpression('window.__voice.debugState.sharing === true', 20_000, 'the share');
}
