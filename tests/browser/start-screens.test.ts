// The page's first screens in Debian's chromium against the chat test server:
// the sign-in form with a wrong built-in server, registration with the
// e-mailed code, first-run set-up of an account made by someone else, the
// demo account, a reload that lands on the same view, and the public status
// page. Screenshots go to tests/artifacts/.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import {
  ARTIFACTS,
  DEAD_DEFAULT_SERVER,
  PAGES,
  Teardown,
  launchBrowser,
  newContext,
  servePage,
  startTestServer,
  type StaticServer,
  type TestServer,
} from './harness.ts';

/** A valid 1 × 1 PNG, small enough to inline. */
const ONE_PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const teardown = new Teardown();
let server: TestServer;
let app: StaticServer;
let browser: Browser;
const pageErrors: string[] = [];

before(
  async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    server = await startTestServer();
    teardown.add('test server', () => server.stop());
    app = await servePage(PAGES.app, teardown, { appRoutes: true });
    browser = await launchBrowser(teardown);
  },
  { timeout: 180_000 },
);

after(() => teardown.run());

/** Fills a labelled field of the current screen (labels may carry " — error"). */
async function fill(page: Page, label: string, value: string): Promise<void> {
  await page.getByLabel(new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`)).fill(value);
}

/** The sign-in card's form error, once one shows. */
async function formError(page: Page): Promise<string> {
  return (await page.getByRole('alert').first().textContent({ timeout: 10_000 })) ?? '';
}

/** The page has the signed-in frame with the sidebar landmark of `label`. */
async function waitForSidebar(page: Page, label: 'Direct messages' | 'Channels', timeout = 15_000): Promise<void> {
  await page.locator(`nav[aria-label="${label}"]`).waitFor({ timeout });
}

async function freshPage(path = '/'): Promise<{ context: BrowserContext; page: Page }> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 15_000 });
  const page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(app.origin + path);
  return { context, page };
}

/** Opens the server field and types the test server's address into it. */
async function pointAtTestServer(page: Page): Promise<void> {
  const field = page.getByLabel(/^Server address/);
  if (!(await field.isVisible())) await page.locator('button[aria-expanded]').click();
  await field.fill(server.url);
}

async function signIn(page: Page, login: string, password: string): Promise<void> {
  await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
  await pointAtTestServer(page);
  await fill(page, 'Email or username', login);
  await fill(page, 'Password', password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
}

describe('start-up screens against the test server', () => {
  it('the sign-in form reports the unreachable built-in server, reopens the server field, then signs in to the right one', async () => {
    const { context, page } = await freshPage();
    try {
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      // The splash came and went; "first-screen" holds the form's first commit.
      assert.equal(await page.locator('button[aria-expanded="false"]').textContent(), '127.0.0.1:47');
      await page.screenshot({ path: join(ARTIFACTS, 'start-signin.png') });

      await fill(page, 'Email or username', 'demo');
      await fill(page, 'Password', 'velko-demo');
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      assert.equal(await formError(page), `Can't reach ${DEAD_DEFAULT_SERVER}. Is the server running?`);
      assert.equal(await page.getByLabel(/^Server address/).inputValue(), DEAD_DEFAULT_SERVER);
      // The focus is on the address, where the keyboard can mend it.
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'server');

      await page.getByLabel(/^Server address/).fill(server.url);
      // The description of the typed server names it in the subtitle.
      await page.getByText('Velko Test Server', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await waitForSidebar(page, 'Direct messages');
      const mark = await page.evaluate(() => performance.getEntriesByType('paint').length);
      assert.ok(mark >= 1);
    } finally {
      await context.close();
    }
  });

  describe('keyboard only at 940 × 560 and 1.5× pixels', () => {
    let context: BrowserContext;
    let page: Page;

    before(async () => {
      context = await newContext(browser, { viewport: { width: 940, height: 560 }, deviceScaleFactor: 1.5, timeoutMs: 15_000 });
      page = await context.newPage();
      page.on('pageerror', (e) => pageErrors.push(e.message));
      await page.goto(app.origin + '/');
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    });

    after(() => context?.close());

    const box = async (name: string) => (await page.getByRole('button', { name, exact: true }).boundingBox())!;

    it('the typed server\'s description adds "Forgot your password?" without moving "Sign in"', async () => {
      // The description comes late, as from a distant server.
      await server.control('POST', '/faults', { method: 'GET', path: '/api/v1/meta', delayMs: 700 });
      // From the first field to the server's toggle.
      const path: string[] = [];
      while (path.length < 8 && (await page.evaluate(() => document.activeElement?.getAttribute('aria-expanded'))) !== 'false') {
        await page.keyboard.press('Tab');
        path.push(
          await page.evaluate(() => document.activeElement?.getAttribute('name') ?? document.activeElement?.textContent ?? ''),
        );
      }
      assert.deepEqual(path, ['password', 'Sign in', 'Create an account', '127.0.0.1:47']);
      await page.keyboard.press('Enter');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(server.url);
      assert.equal(await page.getByLabel(/^Server address/).inputValue(), server.url);

      const before = await box('Sign in');
      assert.equal(await page.getByRole('button', { name: 'Forgot your password?' }).count(), 0, 'no description yet');
      await page.getByRole('button', { name: 'Forgot your password?' }).waitFor();
      await page.getByText('Velko Test Server', { exact: true }).waitFor();
      await page.screenshot({ path: join(ARTIFACTS, 'start-signin-described-940.png') });
      assert.deepEqual(await box('Sign in'), before, 'the button stays where it was aimed at');
    });

    /** The card's edges and the window's, or where the title bar ends. */
    const cardEdges = () =>
      page.evaluate(() => {
        const card = document.querySelector('form')!.getBoundingClientRect();
        const bar = document.querySelector('[data-titlebar]')!.getBoundingClientRect();
        return { top: card.top, bottom: card.bottom, barBottom: bar.bottom, windowBottom: innerHeight };
      });

    it('with the server field open, the card fits the smallest window whole', async () => {
      const card = await cardEdges();
      assert.ok(card.top >= card.barBottom, `the card's top (${card.top}) is below the title bar (${card.barBottom})`);
      assert.ok(
        card.bottom <= card.windowBottom,
        `the card's bottom (${card.bottom}) is inside the window (${card.windowBottom})`,
      );
    });

    it('a busy "Sign in" keeps the keyboard focus, and Enter however often signs in once', async () => {
      const logins: string[] = [];
      page.on('request', (r) => {
        if (r.method() === 'POST' && r.url().endsWith('/auth/login')) logins.push(r.url());
      });
      const button = page.locator('button[type="submit"]');
      const busy = () => button.and(page.locator('[aria-busy="true"]')).waitFor();
      const idle = () => button.and(page.locator(':not([aria-busy])')).waitFor();
      const onButton = () => button.evaluate((b) => b === document.activeElement);
      await fill(page, 'Email or username', 'demo');
      await fill(page, 'Password', 'not the password');

      // From the button: Enter, then Enter and Space again while it works.
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/login', delayMs: 1000 });
      await page.getByRole('button', { name: 'Sign in', exact: true }).focus();
      await page.keyboard.press('Enter');
      await busy();
      assert.ok(await onButton(), 'the busy button holds the focus');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Space');
      await idle();
      assert.equal(logins.length, 1, 'one request from the button');
      assert.ok(await onButton(), 'the focus is still on the button after the answer');
      // The keyboard goes on from there, not from the top of the page.
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Forgot your password?');

      // From the password field: Enter submits through the busy button, which refuses the second.
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/login', delayMs: 1000 });
      await page.getByLabel(/^Password/).focus();
      await page.keyboard.press('Enter');
      await busy();
      await page.keyboard.press('Enter');
      await idle();
      assert.equal(logins.length, 2, 'one more request from the field');
    });

    it('Enter with a field left empty takes the focus to the first wrong field, which says what is wrong', async () => {
      const cases = [
        { login: '', password: 'velko-demo', from: 'password', wrong: 'login', label: 'Email or username — Required' },
        { login: '', password: '', from: 'submit', wrong: 'login', label: 'Email or username — Required' },
        { login: 'demo', password: '', from: 'login', wrong: 'password', label: 'Password — Required' },
      ];
      for (const c of cases) {
        await fill(page, 'Email or username', c.login);
        await fill(page, 'Password', c.password);
        await page.locator(c.from === 'submit' ? 'button[type="submit"]' : `input[name="${c.from}"]`).focus();
        await page.keyboard.press('Enter');
        const focused = await page.evaluate(() => {
          const el = document.activeElement as HTMLInputElement;
          const label = el.labels?.[0];
          return {
            name: el.getAttribute('name'),
            invalid: el.getAttribute('aria-invalid'),
            label: label?.textContent,
            alert: label?.querySelector('[role="alert"]')?.textContent,
          };
        });
        assert.deepEqual(
          focused,
          { name: c.wrong, invalid: 'true', label: c.label, alert: 'Required' },
          `Enter from ${c.from} with ${JSON.stringify(c)}`,
        );
      }
    });

    it("an error makes the card taller than the window: it scrolls, and the last field focused from the keyboard comes with the card's bottom edge", async () => {
      await fill(page, 'Email or username', 'demo');
      await fill(page, 'Password', 'not the password');
      await page.getByLabel(/^Password/).focus();
      await page.keyboard.press('Enter');
      assert.equal(await formError(page), 'That email/username and password don’t match');
      const stage = page.locator('form').locator('..');
      assert.ok(await stage.evaluate((el) => el.scrollHeight > el.clientHeight), 'the card is taller than its stage');

      await stage.evaluate((el) => (el.scrollTop = 0));
      await page.locator('button[aria-expanded]').focus();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'server');
      const card = await cardEdges();
      assert.ok(
        card.bottom <= card.windowBottom,
        `the card's bottom (${card.bottom}) came into the window (${card.windowBottom})`,
      );
      await page.screenshot({ path: join(ARTIFACTS, 'start-signin-error-940.png') });
    });

    it("signing in from the keyboard leaves the focus on the sidebar's current item, ringed, where Tab goes on", async () => {
      await fill(page, 'Email or username', 'demo');
      await fill(page, 'Password', 'velko-demo');
      await page.getByLabel(/^Password/).focus();
      await page.keyboard.press('Enter');
      await waitForSidebar(page, 'Direct messages');
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement!;
          return {
            current: el.getAttribute('aria-current'),
            inSidebar: !!el.closest('nav'),
            ringed: el.matches(':focus-visible'),
          };
        });
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.deepEqual(await focused(), { current: 'page', inSidebar: true, ringed: true });
      await page.keyboard.press('Tab');
      assert.equal(
        await page.evaluate(() => !!document.activeElement?.closest('nav[aria-label="Direct messages"] [data-channel-id]')),
        true,
      );
    });
  });

  it('a long server name stays on the sign-in line, cut short with the whole name in its tooltip, and "Sign in" does not move', async () => {
    const name = 'The Northern Lights Community Gaming Server';
    const context = await newContext(browser, {
      viewport: { width: 940, height: 560 },
      deviceScaleFactor: 1.5,
      timeoutMs: 15_000,
    });
    try {
      await server.control('PUT', '/meta', { name });
      await server.control('POST', '/faults', { method: 'GET', path: '/api/v1/meta', delayMs: 700 });
      const page = await context.newPage();
      page.on('pageerror', (e) => pageErrors.push(e.message));
      await page.goto(app.origin + '/');
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      await page.locator('button[aria-expanded]').click();
      await page.getByLabel(/^Server address/).fill(server.url);
      const signIn = page.getByRole('button', { name: 'Sign in', exact: true });
      const before = await signIn.boundingBox();
      const line = page.locator('#signin-heading + p');
      await line.getByText(name, { exact: true }).waitFor();
      assert.deepEqual(await signIn.boundingBox(), before, 'the button stays where it was aimed at');
      assert.equal(await line.textContent(), `Sign in to ${name}.`, 'the text is whole for a screen reader');
      assert.ok(await line.evaluate((p) => p.scrollWidth > p.clientWidth), 'the line is cut short');
      await line.hover();
      assert.equal(await page.getByRole('tooltip').textContent(), name);
    } finally {
      await server.control('PUT', '/meta', {});
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it('registers with the e-mailed code and arrives at Home', async () => {
    const email = `reg-${Date.now()}@velko.test`;
    const { context, page } = await freshPage('/?signup');
    try {
      await page.getByRole('heading', { name: 'Create your account' }).waitFor();
      await pointAtTestServer(page);
      await fill(page, 'Email', email);
      await fill(page, 'Username', 'x');
      await fill(page, 'Display name', 'Fresh User');
      await fill(page, 'Password', 'short');
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByText('Password — At least 8 characters').waitFor();
      // The long error in the Username label wraps; the two inputs of its row stay level.
      await page.getByText('Username — 2–32 letters, numbers, _ or .').waitFor();
      const inputTop = async (name: string) => (await page.locator(`input[name="${name}"]`).boundingBox())!.y;
      assert.equal(await inputTop('username'), await inputTop('displayName'));
      await page.screenshot({ path: join(ARTIFACTS, 'start-register.png') });
      await fill(page, 'Username', 'fresh.user');

      await fill(page, 'Password', 'a good long password');
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByRole('heading', { name: 'Check your email' }).waitFor();
      await page.getByText(`We sent a 6-digit code to ${email}. It works for 15 minutes; check your spam folder too.`).waitFor();

      const mail = await server.control<{ to: string; code: string }[]>('GET', `/mail?to=${encodeURIComponent(email)}`);
      assert.equal(mail.length, 1);
      await fill(page, 'Code', mail[0].code);
      await page.getByRole('button', { name: 'Finish sign-up' }).click();
      await waitForSidebar(page, 'Direct messages');
      // A new account needs no set-up: no first-run screen, and its password is not kept around.
      assert.equal(await page.getByRole('heading', { name: 'Make it yours' }).count(), 0);
    } finally {
      await context.close();
    }
  });

  it('an account made by someone else goes through first-run set-up once, then Home', async () => {
    await server.control('POST', '/users', {
      username: 'handed.out',
      password: 'temporary-1',
      displayName: 'Player 4821',
      needsSetup: true,
    });
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'handed.out', 'temporary-1');
      await page.getByRole('heading', { name: 'Make it yours' }).waitFor();
      assert.equal(await page.getByLabel(/^Display name/).inputValue(), '');
      // The sign-in password is remembered, so the temporary one is not asked again.
      assert.equal(await page.getByLabel(/^Temporary password/).count(), 0);
      await fill(page, 'Display name', 'Handed Out');
      await fill(page, 'Username', 'Handed.Out');
      await page.getByRole('radio', { name: 'Colour #3FB68B' }).click();
      // The photo comes back at a signed file address, which the page's <img> loads without a token.
      await page
        .getByTestId('setup-photo')
        .setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(ONE_PIXEL_PNG, 'base64') });
      await page.getByRole('button', { name: 'Change photo' }).waitFor();
      await page.waitForFunction(() =>
        [...document.querySelectorAll<HTMLImageElement>('img[src*="/files/"][src*="signature="]')].some(
          (img) => img.complete && img.naturalWidth === 1,
        ),
      );
      await fill(page, 'New password', 'only-i-know-it');
      await fill(page, 'Confirm', 'only-i-know-it');
      // The window's smallest size: the card scrolls rather than losing its top.
      await page.setViewportSize({ width: 940, height: 560 });
      await page.screenshot({ path: join(ARTIFACTS, 'start-first-run.png') });
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.getByRole('button', { name: "Let's go" }).click();
      await waitForSidebar(page, 'Direct messages');
      await page.getByText('Welcome, Handed Out!').waitFor();

      const user = await server.control<{ username: string; displayName: string; avatarColor: string; needsSetup?: boolean }>(
        'GET',
        '/users/handed.out',
      );
      assert.equal(user.displayName, 'Handed Out');
      assert.equal(user.avatarColor.toUpperCase(), '#3FB68B');
      const login = await fetch(`${server.url}/api/v1/auth/login`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ login: 'handed.out', password: 'only-i-know-it' }),
      });
      assert.equal(login.status, 200, 'the new password signs in');
    } finally {
      await context.close();
    }
  });

  it('a set-up answered with no user record (wrong types, an HTML page) says so and stays; the next try finishes it', async () => {
    const made = await server.control<{ id: string }>('POST', '/users', {
      username: 'answered.badly',
      password: 'temporary-1',
      displayName: 'Player 77',
      needsSetup: true,
    });
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'answered.badly', 'temporary-1');
      await page.getByRole('heading', { name: 'Make it yours' }).waitFor();
      await fill(page, 'Display name', 'Answered Badly');
      await fill(page, 'Username', 'answered.badly');
      await fill(page, 'New password', 'only-i-know-it');
      await fill(page, 'Confirm', 'only-i-know-it');
      const answers: [string, object][] = [
        ['wrong types', { body: { id: made.id, username: 'answered.badly', displayName: { text: 'x' }, avatarColor: 5 } }],
        ['an HTML page', { text: { text: '<!doctype html><h1>Bad gateway</h1>' } }],
      ];
      for (const [what, answer] of answers) {
        await server.control('POST', '/faults', { method: 'PATCH', path: '/api/v1/users/@me', status: 200, ...answer });
        await page.getByRole('button', { name: "Let's go" }).click();
        await page.getByText("The server sent an answer this client can't read").last().waitFor();
        assert.equal(await page.getByRole('heading', { name: 'Make it yours' }).count(), 1, what);
        assert.deepEqual(pageErrors, [], what);
      }
      await page.getByRole('button', { name: "Let's go" }).click();
      await waitForSidebar(page, 'Direct messages');
      await page.getByText('Welcome, Answered Badly!').waitFor();
    } finally {
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it('an account wearing an avatar decoration signs in, and its account button wears it', async () => {
    await server.control('POST', '/users', { username: 'wears.orbit', password: 'long-enough-1', displayName: 'Orbit Wearer' });
    const { accessToken } = await server.rest<any>('POST', '/auth/login', { login: 'wears.orbit', password: 'long-enough-1' });
    await server.rest('PATCH', '/users/@me', { avatarDecoration: 'orbit' }, accessToken);
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'wears.orbit', 'long-enough-1');
      await waitForSidebar(page, 'Direct messages');
      await page.locator('[data-deco="orbit"]').first().waitFor();
      assert.deepEqual(pageErrors, []);
    } finally {
      await context.close();
    }
  });

  it('a set-up photo answered with no user fields (wrong types, an HTML page) says so and keeps the photo shown; the set-up finishes', async () => {
    await server.control('POST', '/users', {
      username: 'photo.badly',
      password: 'temporary-1',
      displayName: 'Player 78',
      needsSetup: true,
    });
    const { context, page } = await freshPage();
    const photo = { name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(ONE_PIXEL_PNG, 'base64') };
    try {
      await signIn(page, 'photo.badly', 'temporary-1');
      await page.getByRole('heading', { name: 'Make it yours' }).waitFor();
      const wrongTypes = { body: { avatarUrl: { href: 'x' }, displayName: { text: 'x' }, username: 7, avatarColor: 5 } };
      const answers: [string, object][] = [
        ['wrong types', wrongTypes],
        ['an HTML page', { text: { text: '<!doctype html><h1>Bad gateway</h1>' } }],
      ];
      /** Uploads the photo (answered with `answer`, or by the server) and waits until the upload has settled; the button's label then. */
      const upload = async (answer: object | null): Promise<string> => {
        if (answer)
          await server.control('POST', '/faults', { method: 'PUT', path: '/api/v1/users/@me/avatar', status: 200, ...answer });
        const answered = page.waitForResponse((r) => r.url().endsWith('/api/v1/users/@me/avatar'));
        await page.getByTestId('setup-photo').setInputFiles(photo);
        await answered;
        // A busy button shows a spinner in place of its label.
        return page.getByRole('button', { name: /^(Upload|Change) photo$/ }).innerText();
      };
      const unreadable = page.getByText("The server sent an answer this client can't read");
      for (const [what, answer] of answers) {
        assert.equal(await upload(answer), 'Upload photo', what);
        await unreadable.first().waitFor();
        assert.equal(await page.getByRole('heading', { name: 'Make it yours' }).count(), 1, what);
        assert.deepEqual(pageErrors, [], what);
      }
      // Both uploads were answered by the faults, not kept: the server holds no photo.
      const { accessToken } = await server.rest<any>('POST', '/auth/login', { login: 'photo.badly', password: 'temporary-1' });
      assert.equal((await server.rest<any>('GET', '/users/@me', undefined, accessToken)).avatarUrl, null);

      // A photo the server took stays shown when the next one is answered with wrong types.
      await unreadable.first().waitFor({ state: 'detached', timeout: 15_000 });
      assert.equal(await upload(null), 'Change photo');
      const shownPhoto = () => page.locator('img[src*="/files/"]').first().getAttribute('src');
      const taken = await shownPhoto();
      assert.match(taken ?? '', /\/files\//);
      assert.equal(await upload(wrongTypes), 'Change photo');
      await unreadable.first().waitFor();
      assert.equal(await shownPhoto(), taken);
      assert.deepEqual(pageErrors, []);
      await fill(page, 'Display name', 'Photo Badly');
      await fill(page, 'Username', 'photo.badly');
      await fill(page, 'New password', 'only-i-know-it');
      await fill(page, 'Confirm', 'only-i-know-it');
      await page.getByRole('button', { name: "Let's go" }).click();
      await waitForSidebar(page, 'Direct messages');
      await page.getByText('Welcome, Photo Badly!').waitFor();
      await page.waitForTimeout(500);
      assert.deepEqual(pageErrors, []);
    } finally {
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it('the demo account opens a Space, and a reload lands on the same view without the sign-in form', async () => {
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'demo', 'velko-demo');
      await waitForSidebar(page, 'Direct messages');
      // Signed in with the pointer: the focus waits on the sidebar's current item, without a ring.
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.deepEqual(
        await page.evaluate(() => [
          document.activeElement?.getAttribute('aria-current'),
          document.activeElement?.matches(':focus-visible'),
        ]),
        ['page', false],
      );
      await page.locator('button[data-space-id]', { hasText: 'Pixel Guild' }).click();
      await waitForSidebar(page, 'Channels');
      const viewed = page.locator('nav[aria-label="Channels"] [data-channel-id][aria-current="page"]');
      await viewed.waitFor();
      const channelId = await viewed.getAttribute('data-channel-id');
      assert.ok(channelId);
      await page.waitForTimeout(400); // the layout is written 300 ms after the last change
      await page.screenshot({ path: join(ARTIFACTS, 'start-space-view-browser.png') });

      // Switch the developer overlay on for the next load (the settings record lives in local storage).
      await page.evaluate(() => {
        const settings = JSON.parse(localStorage.getItem('qn.settings') ?? '{}');
        localStorage.setItem('qn.settings', JSON.stringify({ ...settings, showDevOverlay: true }));
      });
      await page.reload();
      await waitForSidebar(page, 'Channels');
      assert.equal(await page.getByRole('heading', { name: 'Welcome back' }).count(), 0);
      await page.locator(`nav[aria-label="Channels"] [data-channel-id="${channelId}"][aria-current="page"]`).waitFor();
      assert.match((await page.locator('button[data-space-id][aria-current="page"]').textContent()) ?? '', /Pixel Guild$/);

      // The lazily loaded overlay: live connection state and the first-screen mark.
      const overlay = page.getByRole('status', { name: 'Developer overlay' });
      await overlay.waitFor();
      const rowValue = (label: string) =>
        overlay
          .locator('div', { has: page.getByText(label, { exact: true }) })
          .last()
          .locator('span')
          .last();
      assert.equal(await rowValue('WebSocket').textContent(), 'connected');
      assert.match((await rowValue('Startup (first screen)').textContent()) ?? '', /^\d+ ms$/);
      assert.match((await rowValue('Users / channels').textContent()) ?? '', /^\d+ \/ \d+$/);
      await page.getByRole('button', { name: 'Close developer overlay' }).click();
      await overlay.waitFor({ state: 'detached' });
      assert.equal(JSON.parse((await page.evaluate(() => localStorage.getItem('qn.settings'))) ?? '{}').showDevOverlay, false);
    } finally {
      await context.close();
    }
  });

  it('when the server refuses the stored session, the sign-in card says the session has ended', async () => {
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'demo', 'velko-demo');
      await waitForSidebar(page, 'Direct messages');
      await server.control('POST', '/faults', {
        method: 'POST',
        path: '/api/v1/auth/refresh',
        status: 401,
        code: 'UNAUTHORIZED',
        message: 'Session expired',
        times: 5,
      });
      // A new start has no access token: the stored session must be refreshed, and the server says no.
      await page.reload();
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      await page.getByText('Your session has ended. Sign in again.').waitFor();
    } finally {
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it("a sign-in answered 200 without tokens says the server's answer can't be read, and the next try signs in", async () => {
    await server.control('POST', '/users', { username: 'tokenless_answer', password: 'velko-tokenless' });
    const { context, page } = await freshPage();
    try {
      await server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/login', status: 200, body: { ok: true } });
      await signIn(page, 'tokenless_answer', 'velko-tokenless');
      assert.equal(await formError(page), "The server sent an answer this client can't read");
      await page.getByRole('button', { name: 'Sign in', exact: true }).click();
      await waitForSidebar(page, 'Direct messages');
      assert.deepEqual(pageErrors, []);
    } finally {
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it("an account READY this client can't read: the start-up screen says so at start, the title bar on a later session, each with Retry now and Sign out", async () => {
    const unreadable = "The server sent an account this client can't read";
    const user = await server.control('POST', '/users', { username: 'unreadable_ready', password: 'velko-unreadable' });
    const nextReadyUnreadable = () => server.control('POST', '/ready', { fault: 'unreadable', userId: user.id });
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'unreadable_ready', 'velko-unreadable');
      await waitForSidebar(page, 'Direct messages');

      // At start nothing is there to show: the start-up screen says why, not "Connecting…" for ever.
      await nextReadyUnreadable();
      await page.reload();
      const status = page.getByRole('status').filter({ hasText: unreadable });
      await status.waitFor();
      assert.equal(await status.getByRole('button', { name: 'Sign out' }).count(), 1);
      assert.equal(await page.locator('nav[aria-label="Direct messages"]').count(), 0);
      await status.getByRole('button', { name: 'Retry now' }).click();
      await waitForSidebar(page, 'Direct messages');

      // A new session after a gap: the page keeps what it shows, and the title bar says it is not current.
      await nextReadyUnreadable();
      await server.control('POST', '/reconnect', { userId: user.id, op: 'invalid_session' });
      const pill = page.getByRole('button', { name: unreadable });
      await pill.waitFor();
      assert.equal(await page.locator('nav[aria-label="Direct messages"]').count(), 1);
      await page.screenshot({ path: join(ARTIFACTS, 'start-unreadable-ready-title-bar.png') });
      await pill.click();
      // A fresh session, its READY applied: no pill is left.
      await page.locator('[data-tip="Click to retry now"]').waitFor({ state: 'detached' });

      // Its "Sign out" signs out, as the start-up screen's does.
      await nextReadyUnreadable();
      await server.control('POST', '/reconnect', { userId: user.id, op: 'invalid_session' });
      await pill.waitFor();
      await page.getByRole('button', { name: 'Sign out', exact: true }).click();
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
    } finally {
      await server.control('POST', '/ready', { fault: 'unreadable', userId: user.id, times: 0 });
      await context.close();
    }
  });

  it('a stored session whose token refresh is rate-limited with a wait: the start-up screen holds "Retry now" while it counts down, then offers it again', async () => {
    await server.control('POST', '/users', { username: 'rate_limited_start', password: 'velko-rate-limited' });
    const refreshFault = (answer: Record<string, unknown>) =>
      server.control('POST', '/faults', { method: 'POST', path: '/api/v1/auth/refresh', ...answer });
    const { context, page } = await freshPage();
    try {
      await signIn(page, 'rate_limited_start', 'velko-rate-limited');
      await waitForSidebar(page, 'Direct messages');
      // The wait, then a server error: the retry is offered again once the wait is over. Twice, as a
      // server keeps limiting: the start's own refresh may fail before the gateway's hello can share it.
      await refreshFault({
        status: 429,
        code: 'RATE_LIMITED',
        message: 'You are doing that too often',
        retryAfterMs: 5000,
        times: 2,
      });
      await refreshFault({ status: 503, code: 'UNAVAILABLE', message: 'Down for upkeep', times: 1000 });
      await page.reload();
      const retry = page.getByRole('status').getByRole('button', { name: 'Retry now' });
      await page
        .getByRole('status')
        .filter({ hasText: /Slow down — try again in \ds — retrying…/ })
        .waitFor();
      // A retry before the wait ends would be refused: the screen shows it disabled, the line saying why.
      assert.equal(await retry.getAttribute('aria-disabled'), 'true');
      assert.equal(await retry.isEnabled(), false);
      await page.screenshot({ path: join(ARTIFACTS, 'start-rate-limited.png') });

      await page.getByRole('status').filter({ hasText: 'Down for upkeep — retrying…' }).waitFor({ timeout: 30_000 });
      assert.equal(await retry.isEnabled(), true);
      await server.control('DELETE', '/faults');
      await retry.click();
      await waitForSidebar(page, 'Direct messages');
    } finally {
      await server.control('DELETE', '/faults');
      await context.close();
    }
  });

  it('"/status" in a plain browser shows the status page with no sign-in and no session start', async () => {
    await server.control('DELETE', '/requests');
    for (const path of ['/status', '/status/']) {
      const { context, page } = await freshPage(path);
      try {
        await page.getByRole('heading', { name: 'Velko status' }).waitFor();
        assert.equal(await page.getByRole('heading', { name: 'Welcome back' }).count(), 0);
        assert.equal(await page.locator('[role="status"]').count(), 0, 'no splash either');
      } finally {
        await context.close();
      }
    }
    const log = await server.control<{ path: string }[]>('GET', '/requests');
    assert.deepEqual(
      log.filter((e) => !e.path.startsWith('/__control')),
      [],
    );
  });

  it('right-clicks outside text fields show no native menu', async () => {
    const { context, page } = await freshPage();
    try {
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      const prevented = (selector: string) =>
        page.evaluate((sel) => {
          const target = document.querySelector(sel)!;
          const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
          target.dispatchEvent(event);
          return event.defaultPrevented;
        }, selector);
      assert.equal(await prevented('h1'), true);
      assert.equal(await prevented('img'), true);
      assert.equal(await prevented('input[name="login"]'), false);
    } finally {
      await context.close();
    }
  });

  after(() => {
    assert.deepEqual(pageErrors, [], 'no uncaught errors in the page');
  });
});
