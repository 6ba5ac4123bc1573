// Message text in the real shell under Xvfb against the chat test server: the
// #markdown channel drawn by the shell's engine (formatting, highlighted code
// whose grammar chunks load from the app's scheme, spoilers, chips, custom
// emoji), and a message of formatted text, code and a spoiler whose code
// "Copy" and whose selected text reach the X clipboard as plain text (read
// back with xclip); and the composer's emoji picker drawn by the shell's
// engine, then searched and picked from with real keys.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, REPO_ROOT, shellBinary, shellBuilt } from '../lib/shell.ts';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { centreInView, clickOn, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector, waitForSignedIn } from './start-page.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');

describe('shell: message text', () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;
  let channelId: string;

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      mkdirSync(ARTIFACTS, { recursive: true });
      server = await startTestServer();
      const remote = asRemoteServer(server);
      world = await World.create({ keyring: true, label: 'markdown' });
      shell = await Shell.launch(world, { args: remote.shellArgs });
      await shell.waitForPage(60_000);
      page = await shell.page();
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSignedIn(page, shell);
      const owls = await page.evaluate<string>(
        `[...document.querySelectorAll('button[data-space-id]')].find((b) => b.textContent.includes('Night Owls'))?.dataset.spaceId ?? ''`,
      );
      assert.ok(owls, 'the Night Owls tab');
      await clickOn(page, `button[data-space-id="${owls}"]`);
      const findChannel = `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /markdown/.test(e.textContent))?.dataset.channelId ?? ''`;
      await page.waitForExpression(findChannel, 15_000, 'the #markdown channel in the sidebar');
      channelId = await page.evaluate<string>(findChannel);
      assert.ok(channelId, 'the #markdown channel in the sidebar');
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
      await waitForSelector(page, 'section[aria-label="#markdown"] [role="log"]');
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
    'draws #markdown in the shell: formatting, highlighted code, spoilers, chips and custom emoji',
    { timeout: 60_000 },
    async () => {
      const log = 'section[aria-label="#markdown"] [role="log"]';
      // Highlighting needs the core and each grammar, script chunks loaded from the app's own scheme.
      await page.waitForExpression(
        `!!document.querySelector('${log} [data-lang="js"] .hljs-keyword') && !!document.querySelector('${log} [data-lang="python"] .hljs-keyword')`,
        20_000,
        'highlighted JavaScript and Python blocks',
      );
      const counts = `(() => {
      const n = (s) => document.querySelectorAll('${log} ' + s).length;
      return {
        spoilers: n('[aria-label="Spoiler, click to reveal"]'),
        emojiImages: n('[data-markdown] img[alt=":owl_wave:"]'),
        emojiWithoutImage: [...document.querySelectorAll('${log} [data-markdown]')].filter((e) => e.textContent.includes(':ghost_owl:')).length,
        unknownUser: [...document.querySelectorAll('${log} [data-markdown]')].filter((e) => e.textContent.includes('@unknown-user')).length,
      };
    })()`;
      const seen = () => page.evaluate<Record<string, number>>(counts);
      // The newest messages (custom emoji, the unknown user's chip) are on screen at open.
      await page
        .waitForExpression(
          `(({ emojiImages, emojiWithoutImage, unknownUser }) => emojiImages >= 1 && emojiWithoutImage >= 1 && unknownUser >= 1)(${counts})`,
          10_000,
          'emoji and chip rows',
        )
        .catch(async () => assert.fail(JSON.stringify(await seen())));
      // The images of the custom emoji are drawn, not broken.
      await page.waitForExpression(
        `[...document.querySelectorAll('${log} [data-markdown] img')].every((i) => i.complete && i.naturalWidth > 0)`,
        10_000,
        'custom emoji images loaded',
      );
      // The spoiler is an older message: whether the list draws it at open
      // depends on the measured heights above the screen, so it is read from
      // the top of the channel.
      // Scrolled up again on each look: the list may still be settling at the
      // newest when the first scroll lands.
      await page
        .waitForExpression(
          `(() => { if (${counts}.spoilers >= 1) return true; document.querySelector('${log}').scrollTop = 0; return false; })()`,
          10_000,
          'the spoiler row',
        )
        .catch(async () => assert.fail(JSON.stringify(await seen())));
      await sleep(300);
      await page.screenshot(join(ARTIFACTS, 'markdown-shell.png'));
      // Back to the newest, which the next test's message joins.
      await page.evaluate(`(() => { const l = document.querySelector('${log}'); l.scrollTop = l.scrollHeight; return true; })()`);
      await sleep(300);
    },
  );

  it(
    'a message of formatted text, code and a spoiler: "Copy" and a selected line reach the X clipboard as plain text',
    { timeout: 60_000 },
    async () => {
      const demo = (await server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' })).accessToken;
      const code = 'const ready = owls.every((o) => o.awake);\nconsole.log(`ready: ${ready}`);';
      const sent = await server.rest<any>(
        'POST',
        `/channels/${channelId}/messages`,
        { content: `**Release** notes are _ready_ and ~~late~~ \`on time\`\n\`\`\`js\n${code}\n\`\`\`\n||the date is secret||` },
        demo,
      );
      const msg = `[data-message-id="${sent.id}"]`;
      await page.waitForExpression(
        `!!document.querySelector('${msg} [data-lang="js"] .hljs-keyword')`,
        15_000,
        'the new message, highlighted',
      );
      const parts = await page.evaluate<string[]>(
        `[...document.querySelectorAll('${msg} [data-markdown] strong, ${msg} [data-markdown] em, ${msg} [data-markdown] s, ${msg} [data-markdown] p code')].map((e) => e.tagName + ':' + e.textContent)`,
      );
      assert.deepEqual(parts, ['STRONG:Release', 'EM:ready', 'S:late', 'CODE:on time']);
      const spoiler = `${msg} [aria-label="Spoiler, click to reveal"]`;
      assert.equal(
        await page.evaluate<string>(`getComputedStyle(document.querySelector('${spoiler} > span')).visibility`),
        'hidden',
      );

      // "Copy" on the code block puts exactly the code on the X clipboard.
      const copy = await centreInView(page, `${msg} [data-lang="js"] button`);
      await page.click(copy.x, copy.y);
      await page.waitForExpression(
        `document.querySelector('${msg} [data-lang="js"] button').textContent === 'Copied'`,
        5000,
        '"Copied" on the button',
      );
      await waitUntil(async () => ((await world.x11.clipboard()) === code ? true : undefined), {
        timeoutMs: 5000,
        what: 'the code on the X clipboard',
      });

      // The user selects the formatted line and presses Ctrl+C: the text without its markers.
      await page.evaluate(`(() => {
      const p = document.querySelector('${msg} [data-markdown] p');
      getSelection().selectAllChildren(p);
      return true;
    })()`);
      const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
      await world.x11.xdotool('windowactivate', '--sync', win);
      await world.x11.xdotool('key', 'ctrl+c');
      await waitUntil(
        async () => ((await world.x11.clipboard()) === 'Release notes are ready and late on time' ? true : undefined),
        {
          timeoutMs: 5000,
          what: 'the selected line on the X clipboard',
        },
      );

      // A click reveals the spoiler.
      const s = await centreInView(page, spoiler);
      await page.click(s.x, s.y);
      await page.waitForExpression(`!document.querySelector('${spoiler}')`, 5000, 'the spoiler revealed');
      await sleep(200);
      await page.screenshot(join(ARTIFACTS, 'markdown-message-shell.png'));
    },
  );

  it(
    "the composer's emoji picker: its grid and the Spaces' own emoji drawn, a search picked with the keys into the message",
    { timeout: 60_000 },
    async () => {
      const composer = 'textarea[aria-label="Message #markdown"]';
      const dialog = '[role="dialog"][aria-label="Emoji picker"]';
      await clickOn(page, 'button[aria-label="Emoji"]');
      await page.waitForExpression(
        `[...document.querySelectorAll('${dialog} button[aria-expanded="true"]')].some((b) => b.textContent.includes('Smileys & Emotion'))`,
        20_000,
        'the picker, open on its first pack',
      );
      // Every picture it shows (the Spaces' emoji, the pack rail's icons) has loaded before it is kept.
      await page.waitForExpression(
        `(() => { const imgs = [...document.querySelectorAll('${dialog} img')]; return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0); })()`,
        10_000,
        "the picker's pictures loaded",
      );
      assert.equal(
        await page.evaluate<string | null>(`document.activeElement?.getAttribute('placeholder') ?? null`),
        'Find an emoji',
        'the search field has the keyboard',
      );
      await sleep(200);
      await page.screenshot(join(ARTIFACTS, 'emoji-picker-shell.png'));

      const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
      await world.x11.xdotool('windowactivate', '--sync', win);
      await world.x11.xdotool('type', '--delay', '40', 'tada');
      await page.waitForExpression(
        `[...document.querySelectorAll('${dialog} button[aria-label]')].some((b) => b.getAttribute('aria-label') === 'party popper')`,
        5_000,
        'the search found the party popper',
      );
      await world.x11.xdotool('key', 'Return');
      await page.waitForExpression(`!document.querySelector('${dialog}')`, 5_000, 'the picker closed');
      assert.equal(await page.evaluate<string>(`document.querySelector('${composer}').value`), '🎉');
      assert.equal(
        await page.evaluate<string | null>(`document.activeElement?.getAttribute('aria-label') ?? null`),
        'Message #markdown',
        'the keyboard is back in the message',
      );
      await page.evaluate(
        `(() => { const t = document.querySelector('${composer}'); t.select(); document.execCommand('delete'); return true; })()`,
      );
    },
  );
});
