// Encrypted chats in the real shell under Xvfb with gnome-keyring on its
// private bus, against the chat test server: demo unlocks with the documented
// passphrase and the key goes to the Secret Service (never to local storage);
// after "Quit Velko" and a new start the conversation reads without the
// passphrase; "Lock" asks first and removes the key, and the next start is
// locked. Screenshots of the security code and the decrypted timeline go to
// tests/artifacts/.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from '../lib/shell.ts';
import type { CdpClient } from '../lib/cdp.ts';
import { E2E_SEED as SEED } from '../../testserver/src/seedE2e.ts';
import { clickAtRest, clickOn, SessionSuite, signInThroughForm, SIDEBAR_DMS, typeInto, waitForSelector } from './start-page.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');
const SEEDED_LINE = 'sending you the screenshot';
const q = (s: string) => JSON.stringify(s);

/** Clicks the first laid-out button whose text is `text` (inside `within` when given). */
async function clickButton(page: CdpClient, text: string, within = 'body'): Promise<void> {
  const found = `[...document.querySelectorAll(${q(within)} + ' button')].find((b) => b.textContent.trim() === ${q(text)} && b.getClientRects().length > 0)`;
  await page.waitForExpression(`!!${found}`, 30_000, `a button "${text}"`);
  await clickAtRest(page, found, `a button "${text}"`);
}

function waitForText(page: CdpClient, text: string, timeoutMs = 30_000): Promise<unknown> {
  return page.waitForExpression(`document.body.innerText.includes(${q(text)})`, timeoutMs, `the text "${text}"`);
}

describe('shell: encrypted chats keep their key in the Secret Service', () => {
  const suite = new SessionSuite('e2e-keys');
  let demoId: string;

  before(async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    demoId = (await suite.server.control<{ id: string }>('GET', '/users/demo')).id;
  });

  async function launch(): Promise<CdpClient> {
    return (await suite.launch()).page();
  }

  /** The keys of this device's encryption record in the Secret Service (head and parts). */
  async function recordItems(): Promise<string[]> {
    return (await suite.keyringValues()).filter((v) => v.startsWith('e2e:'));
  }

  async function openConversation(page: CdpClient): Promise<void> {
    await waitForSelector(page, SIDEBAR_DMS);
    const row = `${SIDEBAR_DMS} [data-channel-id]`;
    await page.waitForExpression(`[...document.querySelectorAll(${q(row)})].some((e) => /mira/i.test(e.textContent))`, 30_000);
    const id = await page.evaluate<string>(
      `[...document.querySelectorAll(${q(row)})].find((e) => /mira/i.test(e.textContent)).dataset.channelId`,
    );
    await clickOn(page, `${row}[data-channel-id="${id}"]`);
    await waitForSelector(page, '[role="log"][aria-label="Messages"]');
  }

  it(
    'unlocking stores the key in the Secret Service only; after a restart the conversation reads without the passphrase',
    {
      timeout: 180_000,
    },
    async () => {
      let page = await launch();
      await signInThroughForm(page, suite.remote.address, 'demo', 'velko-demo');
      await openConversation(page);
      await waitForText(page, 'Unlock encrypted chats on this device to send messages here.');
      assert.deepEqual(await recordItems(), []);

      await clickButton(page, 'Unlock', 'section');
      await waitForSelector(page, '[role="dialog"] input[type="password"]');
      await typeInto(page, '[role="dialog"] input[type="password"]', SEED.passphrase);
      await clickButton(page, 'Unlock', '[role="dialog"]');
      await waitForSelector(page, '[data-testid="security-code"]');
      await page.screenshot(join(ARTIFACTS, 'e2e-security-code-shell.png'));
      await page.press('Escape');
      await waitForText(page, SEEDED_LINE);
      await page.screenshot(join(ARTIFACTS, 'e2e-decrypted-timeline-shell.png'));

      const items = await recordItems();
      assert.ok(items.length > 0, 'the record is in the Secret Service');
      assert.ok(
        items.every((k) => k.startsWith(`e2e:${demoId}@`)),
        `one record, for this account and server: ${items.join(', ')}`,
      );
      const inPage = await page.evaluate<string>('JSON.stringify(Object.entries(localStorage))');
      assert.ok(!inPage.includes('MIGHAgEA') && !inPage.includes(SEED.passphrase), 'no key or passphrase in local storage');

      await suite.quitFromTray();
      page = await launch();
      await openConversation(page);
      await waitForText(page, SEEDED_LINE);
      assert.equal(
        await page.evaluate<boolean>(`document.body.innerText.includes('unlock encrypted chats')`),
        false,
        'nothing asks for the passphrase',
      );
      assert.deepEqual(await recordItems(), items, 'the start read the record and wrote nothing new');
    },
  );

  it(
    '"Lock" asks first, removes the key from the Secret Service, and the next start is locked',
    { timeout: 120_000 },
    async () => {
      let page = await suite.shells.at(-1)!.page();
      await clickButton(page, 'Security code', 'section');
      await clickButton(page, 'Manage encrypted chats on this device', '[role="dialog"]');
      await clickButton(page, 'Lock', '[role="dialog"]');
      await waitForText(page, 'Lock this device?');
      assert.ok((await recordItems()).length > 0, 'nothing removed before confirming');
      await clickButton(page, 'Lock', '[role="dialog"]');
      await waitForText(page, 'Encrypted chats are locked on this device');
      assert.deepEqual(await recordItems(), []);

      await suite.quitFromTray();
      page = await launch();
      await openConversation(page);
      await waitForText(page, 'Unlock encrypted chats on this device to send messages here.');
      assert.equal(await page.evaluate<boolean>(`document.body.innerText.includes(${q(SEEDED_LINE)})`), false);
    },
  );
});
