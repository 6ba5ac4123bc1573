// Keyboard only in the real shell at 150 % scale in the smallest window,
// against the chat test server: from the composer back into the newest
// message, its "More actions" menu, its emoji picker and Delete's confirmation
// open with Enter and close with Escape, and the focus comes back to the
// button each was opened from, visible and in view, never falling to the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { sleep, type CdpClient } from '../lib/cdp.ts';
import { World } from '../lib/world.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickAtRest, clickOn, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector, waitForSignedIn } from './start-page.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const SHIFT = 8;

/** What has the focus: its label, whether it is the page itself, in view, and ringed. */
const FOCUSED = `(() => {
  const e = document.activeElement;
  if (!e || e === document.body) return { label: 'the page', row: null, inView: false, ring: false };
  const r = e.getBoundingClientRect();
  const cs = getComputedStyle(e);
  return {
    label: e.getAttribute('aria-label') ?? e.getAttribute('placeholder') ?? e.tagName,
    row: e.closest('[data-message-id]')?.getAttribute('data-message-id') ?? null,
    inView: r.width > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth,
    ring: (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) || cs.boxShadow !== 'none',
  };
})()`;

interface Focused {
  label: string;
  row: string | null;
  inView: boolean;
  ring: boolean;
}

describe('shell: keyboard only at 150 % in the smallest window', { skip: notBuilt }, () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;
  let channelId: string;

  before(
    async () => {
      server = await startTestServer();
      const remote = asRemoteServer(server);
      world = await World.create({ keyring: true, label: 'keyboard-scale' });
      shell = await Shell.launch(world, { args: remote.shellArgs, env: { QT_SCALE_FACTOR: '1.5' } });
      page = await shell.waitForPage(60_000);
      // Asked for less than the least it allows, the window keeps its minimum size.
      await world.x11.xdotool('windowsize', (await shell.mainWindow())!, '100', '100');
      await page.waitForExpression('innerWidth === 940 && innerHeight === 560', 10_000, 'the smallest window');
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSignedIn(page, shell);
      await clickAtRest(
        page,
        `[...document.querySelectorAll('button[data-space-id]')].find((b) => /Night Owls/.test(b.textContent))`,
      );
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`);
      channelId = await page.evaluate<string>(
        `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /general/.test(e.textContent)).dataset.channelId`,
      );
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
      await waitForSelector(page, 'section[aria-label="#general"] textarea');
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

  it(
    "the newest message's menu, emoji picker and Delete's confirmation open with Enter and give the focus back on Escape",
    { timeout: 90_000 },
    async () => {
      assert.equal(await page.evaluate<number>('devicePixelRatio'), 1.5);
      const kai = (await server.rest<any>('POST', '/auth/login', { login: 'kai', password: 'velko-demo' })).accessToken;
      const m = await server.rest<any>('POST', `/channels/${channelId}/messages`, { content: 'reach me by keys' }, kai);
      await page.waitForExpression(`!!document.querySelector('[data-message-id="${m.id}"]')`, 10_000, 'the new message');
      // Away from the rows: only the focus may show a row's toolbar.
      await page.mouseMove(2, 2);
      await page.evaluate(`document.querySelector('section[aria-label="#general"] textarea').focus()`);

      const path: string[] = [];
      const focused = () => page.evaluate<Focused>(FOCUSED);
      const press = async (key: string, modifiers = 0) => {
        await page.press(key, modifiers);
        await sleep(150);
        const f = await focused();
        path.push(`${key}${modifiers ? '+Shift' : ''} → ${f.label}`);
        assert.ok(f.label !== 'the page' && f.inView, `the focus stays on something in view (${path.join(', ')})`);
        return f;
      };
      const until = async (key: string, modifiers: number, done: (f: Focused) => boolean) => {
        for (let i = 0; i < 12; i++) if (done(await press(key, modifiers))) return;
        assert.fail(`never reached (${path.join(', ')})`);
      };

      // Back from the composer, the newest row's toolbar is reached from its end.
      await until('Tab', SHIFT, (f) => f.row === m.id);
      assert.equal((await focused()).label, 'More actions', path.join(', '));
      await press('Enter');
      await page.waitForExpression(`!!document.querySelector('[role="menu"]')`, 5_000, 'the menu');
      let f = await press('Escape');
      assert.equal(f.label, 'More actions', path.join(', '));
      assert.ok(f.ring, 'the focus ring shows on it');

      await until('Tab', SHIFT, (x) => x.label === 'Add reaction');
      f = await press('Enter');
      await page.waitForExpression(
        `document.activeElement?.placeholder === 'Find an emoji'`,
        5_000,
        'the picker with its field focused',
      );
      f = await press('Escape');
      assert.equal(f.label, 'Add reaction', path.join(', '));
      assert.equal(f.row, m.id);

      // A dialog opened from the toolbar (Delete's confirmation) hands the focus back the same way.
      await until('Tab', 0, (x) => x.label === 'Delete (Shift to skip confirm)');
      await press('Enter');
      await page.waitForExpression(`!!document.querySelector('[role="dialog"]')`, 5_000, 'the confirmation');
      f = await press('Escape');
      assert.equal(f.label, 'Delete (Shift to skip confirm)', path.join(', '));
      assert.equal(f.row, m.id);
      assert.ok(f.ring, 'the focus ring shows on it');
    },
  );

  it(
    'Tab past the last control goes on to the first, and Shift+Tab back to the last, never to no control',
    { timeout: 60_000 },
    async () => {
      await page.evaluate(`document.querySelector('section[aria-label="#general"] textarea').focus()`);
      // The page's ends as Tab visits them: its controls in document order, hidden ones left out.
      const ENDS = `(() => {
      const all = [...document.querySelectorAll('button:not([disabled]), input:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])')]
        .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
      const label = (e) => e.getAttribute('aria-label') ?? e.getAttribute('placeholder') ?? e.tagName;
      return { first: label(all[0]), last: label(all.at(-1)) };
    })()`;
      const ends = await page.evaluate<{ first: string; last: string }>(ENDS);
      const path: string[] = [];
      const press = async (modifiers: number) => {
        await page.press('Tab', modifiers);
        await sleep(150);
        const f = await page.evaluate<Focused>(FOCUSED);
        path.push(`${modifiers ? 'Shift+' : ''}Tab → ${f.label}`);
        assert.notEqual(f.label, 'the page', `the focus is on a control after each press (${path.join(', ')})`);
        return f;
      };
      let f: Focused | undefined;
      for (let i = 0; i < 8 && f?.label !== ends.last; i++) f = await press(0);
      assert.equal(f?.label, ends.last, path.join(', '));
      assert.equal((await press(0)).label, ends.first, path.join(', '));
      assert.equal((await press(SHIFT)).label, ends.last, path.join(', '));
    },
  );
});
