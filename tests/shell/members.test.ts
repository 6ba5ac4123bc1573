// The member list in the real shell under Xvfb against the chat test server:
// Night Owls' sections drawn by the shell's engine, rows of a fixed height
// that skip painting off screen, and a row's menu opened by the desktop's menu
// key (X key events) on the row the arrows moved to.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { REPO_ROOT, shellBinary, shellBuilt, type Shell } from '../lib/shell.ts';
import type { CdpClient } from '../lib/cdp.ts';
import { World } from '../lib/world.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickOn, startSignedIn, waitForSelector } from './start-page.ts';

const LIST = '[data-region="members"]';
// X key codes: the evdev map Xvfb starts with.
const X_MENU_KEY = 135;

describe('shell: member list', () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      server = await startTestServer();
      const remote = asRemoteServer(server);
      world = await World.create({ keyring: true, label: 'members' });
      ({ shell, page } = await startSignedIn(world, remote, 'demo', 'velko-demo'));
      const owls = await page.evaluate<string>(
        `[...document.querySelectorAll('button[data-space-id]')].find((b) => b.textContent.includes('Night Owls'))?.dataset.spaceId ?? ''`,
      );
      assert.ok(owls, 'the Night Owls tab');
      await clickOn(page, `button[data-space-id="${owls}"]`);
      await waitForSelector(page, `${LIST} [role="listitem"]`);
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

  it('draws the sections with fixed-height rows that skip painting off screen', { timeout: 60_000 }, async () => {
    const drawn = await page.evaluate<{ titles: string[]; heights: number[]; visibility: string[]; crowns: number }>(`(() => {
      const rows = [...document.querySelectorAll('${LIST} [role="listitem"]')];
      return {
        titles: [...document.querySelectorAll('${LIST} section h2')].map((h) => h.textContent),
        heights: [...new Set(rows.map((r) => r.getBoundingClientRect().height))],
        visibility: [...new Set(rows.map((r) => getComputedStyle(r).contentVisibility))],
        crowns: document.querySelectorAll('${LIST} [aria-label="Space owner"]').length,
      };
    })()`);
    assert.deepEqual(drawn.titles, ['Admin — 1', 'Moderator — 1', 'Online — 3', 'Offline — 5']);
    assert.deepEqual(drawn.heights, [42]);
    assert.deepEqual(drawn.visibility, ['auto']);
    assert.equal(drawn.crowns, 1);
    await page.screenshot(join(REPO_ROOT, 'tests', 'artifacts', 'member-list-shell.png'));
  });

  it("the arrows move among the rows and the menu key opens the focused row's menu", { timeout: 60_000 }, async () => {
    await page.evaluate(`document.querySelector('${LIST} [role="listitem"][tabindex="0"]').focus()`);
    await page.press('Home');
    await page.press('ArrowDown');
    const focused = `document.activeElement?.querySelector('[data-name]')?.textContent`;
    assert.equal(await page.evaluate<string>(focused), 'Jonas');
    await world.x11.xdotool('key', String(X_MENU_KEY));
    const items = await page.waitForExpression<string[]>(
      `document.activeElement?.getAttribute('role') === 'menu' && [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent)`,
      5_000,
      'the row menu from the menu key',
    );
    assert.deepEqual(items, ['Message', 'Copy user ID', 'Kick \u2068Jonas\u2069']);
    await world.x11.xdotool('key', 'Escape');
    await page.waitForExpression(`!document.querySelector('[role="menu"]')`, 5_000, 'the menu closed');
    assert.equal(await page.evaluate<string>(focused), 'Jonas', 'the focus back on the row');
  });
});
