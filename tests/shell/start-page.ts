// Driving the start-up screens of the shell's page over the raw DevTools
// client: wait for elements, type into labelled fields with real key input,
// and click with the real mouse at an element's centre; and the suite fixture
// of the suites that sign in, quit and start the shell again.
import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { findEntry } from '../lib/tray.ts';
import { World } from '../lib/world.ts';

const q = (s: string) => JSON.stringify(s);

/** Waits until `selector` matches an element that is laid out (has a box). */
export async function waitForSelector(page: CdpClient, selector: string, timeoutMs = 30_000): Promise<void> {
  await page.waitForExpression(
    `(() => { const e = document.querySelector(${q(selector)}); return !!e && e.getClientRects().length > 0; })()`,
    timeoutMs,
    `an element ${selector}`,
  );
}

export async function clickOn(page: CdpClient, selector: string): Promise<void> {
  await clickAtRest(page, `document.querySelector(${q(selector)})`, selector);
}

/** Clicks the first laid-out element matching `selector` whose text is `text`, once it is drawn. */
export async function clickText(page: CdpClient, selector: string, text: string): Promise<void> {
  const at = await waitUntil(
    () =>
      page.evaluate<{ x: number; y: number } | null>(`(() => {
        const e = [...document.querySelectorAll(${q(selector)})]
          .find((x) => x.textContent.trim() === ${JSON.stringify(text)} && x.getClientRects().length > 0);
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      })()`),
    { timeoutMs: 20_000, what: `${selector} "${text}"` },
  );
  await page.click(at.x, at.y);
}

/**
 * Clicks the centre of the element that `element` (a page expression) finds,
 * once it has come to rest: dialogs and popovers scale in as they open, and a
 * click aimed while they move lands beside the control.
 */
export async function clickAtRest(page: CdpClient, element: string, what = element): Promise<void> {
  const centreOf = `(() => { const e = ${element}; if (!e) return null;
    const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`;
  let c = await page.evaluate<{ x: number; y: number } | null>(centreOf);
  for (let i = 0; c && i < 40; i++) {
    await sleep(50);
    const now = await page.evaluate<{ x: number; y: number } | null>(centreOf);
    if (now && now.x === c.x && now.y === c.y) break;
    c = now;
  }
  if (!c) throw new Error(`no element ${what}`);
  await page.click(c.x, c.y);
}

/**
 * The centre of the element `selector` finds, scrolled into view, in CSS
 * pixels of the page, once it stands still and is what a press there would
 * hit. A new message makes the timeline follow the bottom: until it settles,
 * a row may still sit below the fold, and while the list scrolls it lets no
 * press reach its rows.
 */
export async function centreInView(page: CdpClient, selector: string, timeoutMs = 10_000): Promise<{ x: number; y: number }> {
  let last = '';
  return waitUntil(
    async () => {
      const c = await page.evaluate<{ x: number; y: number } | null>(
        `(() => { const e = document.querySelector(${q(selector)}); if (!e) return null;
           e.scrollIntoView({ block: 'nearest' });
           const r = e.getBoundingClientRect(); const x = r.left + r.width / 2, y = r.top + r.height / 2;
           return e.contains(document.elementFromPoint(x, y)) ? { x, y } : null; })()`,
      );
      const key = JSON.stringify(c);
      const settled = c && key === last;
      last = key;
      if (!settled) await sleep(150);
      return settled ? c : undefined;
    },
    { timeoutMs, what: `${selector} in view and still` },
  );
}

/**
 * Clicks the element `selector` finds once centreInView has it, and checks
 * that the press reached it. A scroll that starts between the look and the
 * press (the timeline settling after a new row) sends the press to the list's
 * background, where it does nothing: then it is made again. A press that
 * reached another control is an error.
 */
export async function clickInView(page: CdpClient, selector: string, timeoutMs = 20_000): Promise<void> {
  const control = 'button, a[href], input, textarea, select, [role="button"], [contenteditable="true"]';
  const ends = Date.now() + timeoutMs;
  for (;;) {
    const at = await centreInView(page, selector, Math.max(1000, ends - Date.now()));
    await page.evaluate(`(() => {
      window.__press = null;
      document.addEventListener('pointerdown', (ev) => {
        const t = ev.target instanceof Element ? ev.target : null;
        window.__press = {
          reached: !!t && !!document.querySelector(${q(selector)})?.contains(t),
          control: t?.closest(${q(control)})?.outerHTML.slice(0, 160) ?? null,
          target: t ? t.tagName + '.' + t.className : String(ev.target),
        };
      }, { capture: true, once: true });
      return true;
    })()`);
    await page.click(at.x, at.y);
    const press = await page.waitForExpression<{ reached: boolean; control: string | null; target: string }>(
      'window.__press',
      5000,
      `the press on ${selector}`,
    );
    if (press.reached) return;
    if (press.control) throw new Error(`a press aimed at ${selector} reached another control: ${press.control}`);
    if (Date.now() > ends) throw new Error(`a press aimed at ${selector} kept reaching ${press.target}`);
  }
}

/** Clicks the field, selects what it holds and types `text` over it. */
export async function typeInto(page: CdpClient, selector: string, text: string): Promise<void> {
  await clickOn(page, selector);
  await page.evaluate(`document.querySelector(${q(selector)}).select()`);
  await page.insertText(text);
  const value = await page.evaluate<string>(`document.querySelector(${q(selector)}).value`);
  if (value !== text) throw new Error(`typing into ${selector} left ${JSON.stringify(value)}`);
}

/** Signs in on the sign-in screen against `server` (opening the server field first). */
export async function signInThroughForm(page: CdpClient, server: string, login: string, password: string): Promise<void> {
  await waitForSelector(page, '#signin-heading');
  const open = await page.evaluate<boolean>(`!!document.querySelector('input[name="server"]')`);
  if (!open) await clickOn(page, 'button[aria-expanded]');
  await waitForSelector(page, 'input[name="server"]');
  await typeInto(page, 'input[name="server"]', server);
  // The server's description (its name in the subtitle, the "Forgot your
  // password?" link when it sends mail) arrives a moment after the address
  // changes and moves the button down; a click aimed before that lands above it.
  await waitForSelector(page, '#signin-heading + p strong', 15_000);
  await typeInto(page, 'input[name="login"]', login);
  await typeInto(page, 'input[name="password"]', password);
  await clickOn(page, 'form button[type="submit"]');
}

export const SIDEBAR_DMS = 'nav[aria-label="Direct messages"]';
export const SIDEBAR_CHANNELS = 'nav[aria-label="Channels"]';

/**
 * Waits for the signed-in frame's conversation list after a sign-in. When it
 * does not come, the error says what the page shows instead (the form with its
 * error, the start-up splash, nothing) and what the shell last logged, with a
 * screenshot in tests/artifacts: a stalled sign-in is told apart from a slow one.
 */
export async function waitForSignedIn(page: CdpClient, shell: Shell, timeoutMs = 30_000): Promise<void> {
  await waitForSelector(page, SIDEBAR_DMS, timeoutMs).catch(async (err: Error) => {
    const shown = await page
      .evaluate<string>(
        `location.href + ' | ' + document.body.innerText.replace(/\\s+/g, ' ').slice(0, 600) + ' | ' + (() => {
          // Whether the form was sent: a busy button, or one at rest, and where it lies against the window.
          const b = document.querySelector('form button[type="submit"]');
          if (!b) return 'no submit button';
          const r = b.getBoundingClientRect();
          const focused = document.activeElement;
          return 'submit ' + (b.getAttribute('aria-busy') ? 'busy' : b.disabled ? 'disabled' : 'at rest') +
            ' at ' + [r.left, r.top, r.right, r.bottom].map(Math.round).join(',') + ' in ' + innerWidth + 'x' + innerHeight +
            '; focus on ' + (focused ? focused.tagName + (focused.getAttribute('name') ? '[' + focused.getAttribute('name') + ']' : '') : 'nothing');
        })()`,
      )
      .catch((e: Error) => `(unreadable: ${e.message})`);
    await page.screenshot('artifacts/signin-stalled.png').catch(() => {});
    throw new Error(`${err.message}\nthe page shows: ${shown}\nthe shell said:\n${shell.describe()}`);
  });
}

/**
 * The tests' signed-in start: the shell launched in `world` against the test
 * server `remote` (`asRemoteServer`), `login` signed in through the form, and
 * the signed-in frame's conversation list on screen. `beforeSignIn` sees the
 * sign-in screen first (for a screenshot of it).
 */
export async function startSignedIn(
  world: World,
  remote: { address: string; shellArgs: string[] },
  login: string,
  password: string,
  beforeSignIn?: (page: CdpClient) => Promise<unknown>,
): Promise<{ shell: Shell; page: CdpClient }> {
  const shell = await Shell.launch(world, { args: remote.shellArgs });
  const page = await shell.waitForPage(60_000);
  await waitForSelector(page, '#signin-heading');
  await beforeSignIn?.(page);
  await signInThroughForm(page, remote.address, login, password);
  await waitForSignedIn(page, shell);
  return { shell, page };
}

/**
 * The set-up of the suites that sign in and start the shell again: the test
 * server, a world with the keyring and the tray watcher, and every shell
 * launched stopped after the suite. Made inside `describe`; its fields are
 * filled by its `before`, which runs ahead of the suite's own.
 */
export class SessionSuite {
  server!: TestServer;
  remote!: { address: string; shellArgs: string[] };
  world!: World;
  readonly shells: Shell[] = [];

  constructor(label: string) {
    before(
      async () => {
        assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
        this.server = await startTestServer();
        this.remote = asRemoteServer(this.server);
        this.world = await World.create({ keyring: true, trayWatcher: true, label });
      },
      { timeout: 60_000 },
    );
    after(
      async () => {
        for (const s of this.shells) await s.stop();
        await this.world?.dispose();
        await this.server?.stop();
      },
      { timeout: 30_000 },
    );
  }

  /** Starts a shell against the test server and waits for its page. */
  async launch(): Promise<Shell> {
    const shell = await Shell.launch(this.world, { args: this.remote.shellArgs });
    this.shells.push(shell);
    await shell.waitForPage(60_000);
    return shell;
  }

  /** `startSignedIn` in this suite's world; the shell is stopped with the suite. */
  async startSignedIn(
    login: string,
    password: string,
    beforeSignIn?: (page: CdpClient) => Promise<unknown>,
  ): Promise<{ shell: Shell; page: CdpClient }> {
    const started = await startSignedIn(this.world, this.remote, login, password, beforeSignIn);
    this.shells.push(started.shell);
    return started;
  }

  /** "Quit Velko" from the tray menu; the latest shell exits cleanly. */
  async quitFromTray(): Promise<void> {
    const tray = this.world.tray!;
    const item = await tray.waitForItem();
    await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
    assert.deepEqual(await this.shells.at(-1)!.waitForExit(15_000), { code: 0, signal: null });
  }

  /** The attribute values of every item in the keyring. */
  async keyringValues(): Promise<string[]> {
    return (await this.world.keyringItems()).flatMap((i) => Object.values(i.attributes));
  }
}

/** Opens each Space in turn until its channel list has a row named `name`; its channel id, or '' when none has. */
export async function findChannelRow(page: CdpClient, name: string): Promise<string> {
  await waitForSelector(page, 'button[data-space-id]');
  const row = `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => e.textContent.trim().startsWith(${q(name)}))?.dataset.channelId ?? ''`;
  const spaces = await page.evaluate<string[]>(
    `[...document.querySelectorAll('button[data-space-id]')].map((b) => b.dataset.spaceId)`,
  );
  for (const id of spaces) {
    await clickOn(page, `button[data-space-id="${id}"]`);
    // The list read must be this Space's, not the one shown before the click.
    await waitForSelector(page, `button[data-space-id="${id}"][aria-current="page"]`);
    await waitForSelector(page, SIDEBAR_CHANNELS);
    const found = await page.evaluate<string>(row);
    if (found) return found;
  }
  return '';
}
