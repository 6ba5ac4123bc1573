// The real shell under Xvfb with gnome-keyring on its private bus, against the
// chat test server: sign in on the sign-in screen, quit from the tray, start
// again, and the session comes back from the Secret Service without the
// sign-in screen. The shell is the one the build made (build/src/velko or
// $VELKO_BIN); the test server is typed in by a name its engine resolves to
// 127.0.0.1. Screenshots of the sign-in screen and a Space view go to
// tests/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { World } from '../lib/world.ts';
import { Shell, REPO_ROOT, shellBinary, shellBuilt } from '../lib/shell.ts';
import { run } from '../lib/procs.ts';
import { findEntry } from '../lib/tray.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickOn, SIDEBAR_CHANNELS, startSignedIn, waitForSelector } from './start-page.ts';
import type { CdpClient } from '../lib/cdp.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');
const SECRET_ITEMS = fileURLToPath(new URL('../lib/secret_items.py', import.meta.url));

describe('shell: sign in, quit, and the session is restored from the Secret Service', () => {
  let world: World;
  let server: TestServer;
  let remote: ReturnType<typeof asRemoteServer>;
  const shells: Shell[] = [];

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      mkdirSync(ARTIFACTS, { recursive: true });
      server = await startTestServer();
      remote = asRemoteServer(server);
      world = await World.create({ keyring: true, trayWatcher: true, label: 'start' });
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      for (const s of shells) await s.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  async function launch(): Promise<Shell> {
    const shell = await Shell.launch(world, { args: remote.shellArgs });
    shells.push(shell);
    await shell.waitForPage(60_000);
    return shell;
  }

  async function keyringKeys(): Promise<string[]> {
    const r = await run('/usr/bin/python3', [SECRET_ITEMS], { env: world.env, timeoutMs: 10_000 });
    assert.equal(r.code, 0, r.stderr);
    return (JSON.parse(r.stdout) as { attributes: Record<string, string> }[]).flatMap((i) => Object.values(i.attributes));
  }

  function withTails(body: () => Promise<void>): () => Promise<void> {
    return async () => {
      try {
        await body();
      } catch (e) {
        const err = e instanceof Error ? e : new Error(String(e));
        err.message = `${err.message}\n${world?.describe(40) ?? ''}`;
        throw err;
      }
    };
  }

  it(
    'signs in on the sign-in screen; the refresh token goes to the keyring',
    { timeout: 120_000 },
    withTails(async () => {
      const { shell, page } = await startSignedIn(world, remote, 'demo', 'velko-demo', (signInPage: CdpClient) =>
        signInPage.screenshot(join(ARTIFACTS, 'start-signin-shell.png')),
      );
      shells.push(shell);
      const key = `refresh_token:${remote.address.replace(/[^a-zA-Z0-9.:-]/g, '_')}`;
      assert.ok((await keyringKeys()).includes(key), 'the refresh token is in the keyring under the server key');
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
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`);
      await new Promise((r) => setTimeout(r, 500)); // the layout is written 300 ms after the last change
      await page.screenshot(join(ARTIFACTS, 'start-space-view-shell.png'));
    }),
  );

  it(
    '"Quit Velko" ends the shell; a new start restores the session and the Space view without signing in',
    { timeout: 120_000 },
    withTails(async () => {
      const first = shells[0];
      const viewedBefore = await (
        await first.page()
      ).evaluate<string>(
        `document.querySelector('${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]').dataset.channelId`,
      );
      const tray = world.tray!;
      const item = await tray.waitForItem();
      await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
      assert.deepEqual(await first.waitForExit(15_000), { code: 0, signal: null });

      const second = await launch();
      const page = await second.page();
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id="${viewedBefore}"][aria-current="page"]`, 30_000);
      // A signed-out start stays on the form until someone signs in; reaching the
      // frame with no input means the stored session was used.
      assert.equal(await page.evaluate<boolean>(`!!document.getElementById('signin-heading')`), false);
      const gatewaySignIns = (
        await server.control<{ method: string; path: string }[]>('GET', '/requests?path=/api/v1/auth/login')
      ).length;
      assert.equal(gatewaySignIns, 1, 'only the first start signed in with the password');
    }),
  );
});
