// The real shell under Xvfb with gnome-keyring on its private bus, against the
// chat test server: sign in on the sign-in screen, quit from the tray, start
// again, and the session comes back from the Secret Service without the
// sign-in screen. The shell is the one the build made (build/src/velko or
// $VELKO_BIN); the test server is typed in by a name its engine resolves to
// 127.0.0.1. Screenshots of the sign-in screen and a Space view go to
// tests/artifacts/.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from '../lib/shell.ts';
import { withWorldTails } from '../lib/world.ts';
import { clickOn, SessionSuite, SIDEBAR_CHANNELS, waitForSelector } from './start-page.ts';
import type { CdpClient } from '../lib/cdp.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');

describe('shell: sign in, quit, and the session is restored from the Secret Service', () => {
  const suite = new SessionSuite('start');
  before(() => mkdirSync(ARTIFACTS, { recursive: true }));

  const withTails = (body: () => Promise<void>) => () => withWorldTails(suite.world, body);

  it(
    'signs in on the sign-in screen; the refresh token goes to the keyring',
    { timeout: 120_000 },
    withTails(async () => {
      const { page } = await suite.startSignedIn('demo', 'velko-demo', (signInPage: CdpClient) =>
        signInPage.screenshot(join(ARTIFACTS, 'start-signin-shell.png')),
      );
      const key = `refresh_token:${suite.remote.address.replace(/[^a-zA-Z0-9.:-]/g, '_')}`;
      assert.ok((await suite.keyringValues()).includes(key), 'the refresh token is in the keyring under the server key');
      const inPage = await page.evaluate<string[]>(`Object.keys(localStorage).filter((k) => k.includes('refresh'))`);
      assert.deepEqual(inPage, [], 'never in local storage');

      // The page's own font loads from the app scheme (the policy's font-src allows it) and sets the text.
      const font = await page.evaluate<{ loaded: number; family: string }>(`document.fonts.ready.then(() => ({
      loaded: [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter Variable' && f.status === 'loaded').length,
      family: getComputedStyle(document.body).fontFamily,
    }))`);
      assert.ok(font.loaded > 0, 'Inter is loaded in the shell');
      assert.match(font.family, /^"?Inter Variable"?,/);

      await clickOn(page, 'button[data-space-id]:nth-of-type(2)');
      await waitForSelector(page, SIDEBAR_CHANNELS);
      const current = `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`;
      await waitForSelector(page, current);
      // The view is written a moment after the last change, and a quit writes
      // nothing more: the next test quits once the shown channel is stored.
      await page.waitForExpression(
        `(() => { const shown = document.querySelector(${JSON.stringify(current)})?.dataset.channelId;
           return !!shown && JSON.parse(localStorage.getItem('qn.layout') ?? '{}').lastView?.channelId === shown; })()`,
        10_000,
        'the shown channel stored as the last view',
      );
      await page.screenshot(join(ARTIFACTS, 'start-space-view-shell.png'));
    }),
  );

  it(
    '"Quit Velko" ends the shell; a new start restores the session and the Space view without signing in',
    { timeout: 120_000 },
    withTails(async () => {
      const viewedBefore = await (
        await suite.shells[0].page()
      ).evaluate<string>(
        `document.querySelector('${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]').dataset.channelId`,
      );
      await suite.quitFromTray();

      const second = await suite.launch();
      const page = await second.page();
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id="${viewedBefore}"][aria-current="page"]`, 30_000);
      // A signed-out start stays on the form until someone signs in; reaching the
      // frame with no input means the stored session was used.
      assert.equal(await page.evaluate<boolean>(`!!document.getElementById('signin-heading')`), false);
      const gatewaySignIns = (
        await suite.server.control<{ method: string; path: string }[]>('GET', '/requests?path=/api/v1/auth/login')
      ).length;
      assert.equal(gatewaySignIns, 1, 'only the first start signed in with the password');
    }),
  );
});
