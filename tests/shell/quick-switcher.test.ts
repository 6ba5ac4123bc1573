// The quick switcher in the real shell under Xvfb against the chat test
// server: opened by Ctrl+K as X key events, drawn by the shell's engine, and a
// few typed letters and Enter taking the keyboard to the channel chosen.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { REPO_ROOT, shellBinary, shellBuilt, type Shell } from '../lib/shell.ts';
import { waitUntil, type CdpClient } from '../lib/cdp.ts';
import { World } from '../lib/world.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { startSignedIn } from './start-page.ts';

const DIALOG = '[role="dialog"][aria-label="Quick switcher"]';

describe('shell: quick switcher', () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      server = await startTestServer();
      const remote = asRemoteServer(server);
      world = await World.create({ keyring: true, label: 'switcher' });
      ({ shell, page } = await startSignedIn(world, remote, 'demo', 'velko-demo'));
    },
    { timeout: 120_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  it('Ctrl+K opens it, typed letters find a channel and Enter takes the keyboard there', { timeout: 60_000 }, async () => {
    const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
    await world.x11.xdotool('windowactivate', '--sync', win);
    await world.x11.xdotool('key', 'ctrl+k');
    await page.waitForExpression(
      `document.activeElement?.getAttribute('placeholder') === 'Where would you like to go?' && !!document.querySelector('${DIALOG}')`,
      10_000,
      'the switcher open with the keyboard in its field',
    );
    await world.x11.xdotool('type', '--delay', '40', 'dev-t');
    const first = await page.waitForExpression<string>(
      `document.querySelector('${DIALOG} [role="option"][aria-selected="true"]')?.textContent?.startsWith('dev-talk') && document.querySelector('${DIALOG} [role="option"][aria-selected="true"]').textContent`,
      5_000,
      'dev-talk chosen first',
    );
    assert.match(first, /Night Owls/, 'with its Space as the hint');
    await page.screenshot(join(REPO_ROOT, 'tests', 'artifacts', 'quick-switcher-shell.png'));
    await world.x11.xdotool('key', 'Return');
    await page.waitForExpression(`!document.querySelector('${DIALOG}')`, 5_000, 'the switcher closed');
    await page.waitForExpression(
      `document.activeElement?.getAttribute('aria-label') === 'Message #dev-talk'`,
      10_000,
      "the keyboard in dev-talk's message box",
    );
  });
});
