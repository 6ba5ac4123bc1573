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
const X_KEY = { leftShift: 50, f10: 76, menu: 135 } as const;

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

  // Left to the engine, Shift+Tab from the composer went on into the rows
  // drawn above the view, each scrolled in and, near the top, asking for an
  // older page: the keyboard never got back to the header or the sidebar.
  it(
    'a round by keyboard: from the composer back through the rows in sight to the header, the channels and the Spaces, and on again to the composer',
    { timeout: 120_000 },
    async () => {
      await page.mouseMove(2, 2);
      await page.evaluate(`document.querySelector('section[aria-label="#general"] textarea').focus()`);
      const LIST = '[role="log"][aria-label="Messages"]';
      // Where the focus is, and whether in sight: in the list, within the list's view.
      const WHERE = `(() => {
        const e = document.activeElement;
        const list = document.querySelector('${LIST}');
        if (!e || e === document.body) return { label: 'the page', area: 'none', inSight: false };
        const r = e.getBoundingClientRect();
        const v = list.contains(e) ? list.getBoundingClientRect() : { top: 0, bottom: innerHeight };
        const area = list.contains(e) ? 'list' : e.closest('header') ? 'header' : e.closest('${SIDEBAR_CHANNELS}') ? 'channels'
          : e.closest('nav[aria-label="Spaces"]') ? 'spaces' : e.closest('[data-region="main"]') ? 'main' : 'other';
        return {
          label: e.getAttribute('aria-label') ?? e.getAttribute('placeholder') ?? e.textContent.trim().slice(0, 24),
          area,
          inSight: r.height > 0 && r.top >= v.top - 0.5 && r.bottom <= v.bottom + 0.5,
        };
      })()`;
      // The page's tab stops outside the list, and the list's own in its view.
      const STOPS = `(() => {
        const list = document.querySelector('${LIST}');
        const v = list.getBoundingClientRect();
        const all = [...document.querySelectorAll('button:not([disabled]), input:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])')]
          .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
        const inList = all.filter((e) => list.contains(e));
        return {
          outside: all.length - inList.length,
          inSight: inList.filter((e) => { const r = e.getBoundingClientRect(); return r.bottom > v.top && r.top < v.bottom; }).length,
        };
      })()`;
      const gets = async () =>
        (await server.control<unknown[]>('GET', `/requests?path=/api/v1/channels/${channelId}/messages&method=GET`)).length;
      const top = () => page.evaluate<number>(`document.querySelector('${LIST}').scrollTop`);
      const asked = await gets();
      const scrolled = await top();
      const path: string[] = [];
      const walk = async (modifiers: number, until: string, most: number) => {
        for (let i = 0; i < most; i++) {
          await page.press('Tab', modifiers);
          await sleep(120);
          const f = await page.evaluate<{ label: string; area: string; inSight: boolean }>(WHERE);
          path.push(`${modifiers ? 'Shift+' : ''}Tab → ${f.area}:${f.label}`);
          assert.ok(f.area !== 'none' && f.inSight, `each press lands on a control in sight (${path.slice(-6).join(', ')})`);
          if (f.area === until) return;
        }
        assert.fail(`never reached the ${until} in ${most} presses (${path.slice(-10).join(', ')})`);
      };

      await walk(SHIFT, 'list', 3);
      await walk(SHIFT, 'header', 60);
      const stops = await page.evaluate<{ outside: number; inSight: number }>(STOPS);
      assert.ok(
        path.filter((p) => p.includes('→ list:')).length <= stops.inSight,
        `only the list's ${stops.inSight} controls in sight were visited (${path.join(', ')})`,
      );
      // Some controls are drawn only once their part has the focus (a voice channel's): more stops than counted now.
      const around = 2 * stops.outside;
      await walk(SHIFT, 'channels', around);
      await walk(SHIFT, 'spaces', around);
      assert.equal(await gets(), asked, 'no page of messages asked for on the way');
      assert.ok(Math.abs((await top()) - scrolled) < 48, 'the list stays where it was');
      // And on again, forward, all the way round to the composer.
      path.length = 0;
      await walk(0, 'list', around);
      await walk(0, 'main', stops.inSight + 2);
      for (let i = 0; i < 3 && (await page.evaluate<string>(WHERE + '.label')) !== 'Message #general'; i++)
        await walk(0, 'main', 1);
      assert.equal(await page.evaluate<string>(WHERE + '.label'), 'Message #general', path.join(', '));
      assert.equal(await gets(), asked, 'no page of messages asked for on the way back');
    },
  );

  it(
    'read back with PageUp from a row, Shift+Tab goes to the last control in sight and Tab on out of the list, the list staying',
    { timeout: 60_000 },
    async () => {
      const LIST = '[role="log"][aria-label="Messages"]';
      await page.mouseMove(2, 2);
      await page.evaluate(`document.querySelector('section[aria-label="#general"] textarea').focus()`);
      const inList = () => page.evaluate<boolean>(`document.querySelector('${LIST}').contains(document.activeElement)`);
      for (let i = 0; i < 3 && !(await inList()); i++) await page.press('Tab', SHIFT);
      assert.ok(await inList(), 'Shift+Tab from the composer reached the newest row');
      const top = () => page.evaluate<number>(`document.querySelector('${LIST}').scrollTop`);
      const start = await top();
      for (let i = 0; i < 3; i++) {
        await page.press('PageUp');
        await sleep(200);
      }
      await sleep(500);
      const read = await top();
      assert.ok(read < start - 100, `PageUp read back: ${start} → ${read}`);
      // The focused row is now below the view.
      const SEEN = `(() => {
        const list = document.querySelector('${LIST}');
        const e = document.activeElement;
        const v = list.getBoundingClientRect();
        const r = e.getBoundingClientRect();
        return { inList: list.contains(e), inSight: r.top >= v.top - 0.5 && r.bottom <= v.bottom + 0.5, label: e.getAttribute('aria-label') ?? e.tagName };
      })()`;
      assert.deepEqual(
        await page.evaluate<{ inSight: boolean }>(SEEN + '.inSight'),
        false,
        'the focused row scrolled out of sight',
      );
      await page.press('Tab', SHIFT);
      await sleep(200);
      const back = await page.evaluate<{ inList: boolean; inSight: boolean; label: string }>(SEEN);
      assert.ok(back.inList && back.inSight, `Shift+Tab went to a control in sight: ${JSON.stringify(back)}`);
      assert.ok(Math.abs((await top()) - read) < 48, `the list stays where it was read back to: ${read} → ${await top()}`);
      // On from the last control in sight: out of the list, past the rows below the view.
      for (let i = 0; i < 12 && (await inList()); i++) await page.press('Tab');
      assert.equal(await page.evaluate<string>(SEEN + '.label'), 'Attach files');
      assert.ok(Math.abs((await top()) - read) < 48, `the list stays: ${read} → ${await top()}`);
    },
  );

  // The row's own Edit channel button is no Tab stop: the keyboard reaches it
  // through the row's menu, opened by the keys the desktop sends for it.
  it(
    "a channel row's menu opens from the keyboard (Shift+F10 and the menu key) with Edit channel, and Escape gives the row back",
    {
      timeout: 60_000,
    },
    async () => {
      await page.mouseMove(2, 2);
      const other = await page.evaluate<string>(
        `document.querySelector('${SIDEBAR_CHANNELS} [data-channel-type="text"]:not([aria-current])').dataset.channelId`,
      );
      const row = `${SIDEBAR_CHANNELS} [data-channel-id="${other}"]`;
      const MENU = `[...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent)`;
      // X key codes: the evdev map Xvfb starts with.
      for (const [name, keys] of [
        ['Shift+F10', ['keydown', String(X_KEY.leftShift), 'key', String(X_KEY.f10), 'keyup', String(X_KEY.leftShift)]],
        ['the menu key', ['key', String(X_KEY.menu)]],
      ] as const) {
        await page.evaluate(`document.querySelector('${row}').focus()`);
        await world.x11.xdotool(...keys);
        const items = await page.waitForExpression<string[]>(
          `document.activeElement?.getAttribute('role') === 'menu' && ${MENU}`,
          5_000,
          `the menu, with the keyboard (${name})`,
        );
        assert.ok(items.includes('Edit channel'), `${name}: ${items.join(', ')}`);
        // Under the row, not over it and the row below: this engine's keyboard event has its own button value.
        const place = await page.evaluate<{ menuTop: number; rowBottom: number }>(
          `(() => ({ menuTop: document.querySelector('[role="menu"]').getBoundingClientRect().top, rowBottom: document.querySelector('${row}').getBoundingClientRect().bottom }))()`,
        );
        assert.ok(place.menuTop >= place.rowBottom, `${name}: the menu under its row: ${JSON.stringify(place)}`);
        // By name: a one-digit number is taken for the digit's key, not for a key code.
        await world.x11.xdotool('key', 'Escape');
        await page.waitForExpression(`!document.querySelector('[role="menu"]')`, 5_000, `the menu closed (${name})`);
        const f = await page.evaluate<Focused & { id: string | null }>(
          `(() => ({ ...${FOCUSED}, id: document.activeElement?.getAttribute('data-channel-id') ?? null }))()`,
        );
        assert.equal(f.id, other, `${name}: the focus is back on the row`);
        assert.ok(f.ring && f.inView, `${name}: ringed and in view`);
      }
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
