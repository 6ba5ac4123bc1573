// The encryption dialog in chromium against the chat test server's demo
// world (demo and mira's conversation is encrypted, their keys and backups
// seeded): unlock with the documented passphrase after a wrong one, the
// security code both people compute, and what stays on this device (a plain
// browser keeps private keys in memory only). The chat screen mounts the
// dialog through the frame's places; here the test opens it directly.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { ARTIFACTS, Teardown, encryptedDmId, signInFrame, startFrameWorld, newContext, until } from './harness.ts';
import { E2E_SEED as SEED } from '../../testserver/src/seedE2e.ts';

/** The 60 digits as an independent reading of the rule computes them. */
function expectedCode(a: string, b: string): string {
  const [first, second] = [a, b].sort();
  const d = createHash('sha256').update(`${first}|${second}`).digest();
  const groups = [];
  for (let i = 0; i < 24; i += 2) groups.push(String((d[i] * 256 + d[i + 1]) % 100000).padStart(5, '0'));
  return groups.join(' ');
}

const teardown = new Teardown();
let page: Page;
let pageUrl: string;

async function signedIn(): Promise<string> {
  await signInFrame(page, pageUrl);
  return encryptedDmId(page);
}

async function openDialog(channelId: string | null): Promise<void> {
  await page.evaluate(
    (id) => (window as any).__frame.layoutStore.setState({ modal: { kind: 'encryption', channelId: id } }),
    channelId,
  );
}

before(async () => {
  const world = await startFrameWorld(teardown);
  page = await (await newContext(world.browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 20_000 })).newPage();
  pageUrl = world.pageUrl;
});

after(() => teardown.run());

describe('encryption dialog against the test server', () => {
  it("opened by keyboard from a locked conversation's Unlock, Escape gives the focus back to that Unlock", async () => {
    const dm = await signedIn();
    await page.evaluate((id) => (window as any).__frame.layoutActions.go({ kind: 'dm', channelId: id }), dm);
    const unlocks = page.getByRole('button', { name: 'Unlock', exact: true });
    // The banner's and the composer gate's: each opens the dialog, whose passphrase field (autoFocus) takes the keyboard.
    await page.getByText('Unlock encrypted chats on this device to send messages here.').waitFor();
    assert.equal(await unlocks.count(), 2);
    for (const which of [0, 1]) {
      await unlocks.nth(which).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog').getByLabel('Passphrase').waitFor();
      await until(page, 'the passphrase field focused', () => document.activeElement?.tagName === 'INPUT');
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      const back = await page.evaluate(
        (n) => document.activeElement === [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Unlock')[n],
        which,
      );
      assert.equal(
        back,
        true,
        `the focus is back on Unlock ${which}, not on ${await page.evaluate(() => document.activeElement?.tagName)}`,
      );
    }
  });

  it('unlocks with the documented passphrase after a wrong one and shows the security code both compute', async () => {
    const dm = await signedIn();
    await openDialog(dm);
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Your encryption key is locked on this device.', { exact: false }).waitFor();
    await dialog.getByLabel('Passphrase').fill('not the passphrase');
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    await dialog.getByText("That passphrase doesn't match").waitFor();
    await dialog.getByLabel('Passphrase').fill(SEED.passphrase);
    await dialog.getByRole('button', { name: 'Unlock' }).click();
    const code = page.getByTestId('security-code');
    await page.waitForFunction(() =>
      /^\d{5}( \d{5}){11}$/.test(document.querySelector('[data-testid="security-code"]')?.textContent ?? ''),
    );
    assert.equal(await code.textContent(), expectedCode(SEED.users.demo.publicKey, SEED.users.mira.publicKey));
    // The form and its Unlock button went with that step: the keyboard stays in the dialog, not on the page behind it.
    assert.equal(
      await page.evaluate(() => document.querySelector('[role="dialog"]')!.contains(document.activeElement)),
      true,
      `the focus is in the dialog, not on ${await page.evaluate(() => document.activeElement?.tagName)}`,
    );
    assert.ok(await dialog.getByRole('button', { name: 'Turn off encryption' }).isVisible());
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, 'e2e-security-code-browser.png') });
  });

  it('keeps no private key or passphrase in the page storage, and a reload is locked again', async () => {
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)));
    assert.ok(!stored.includes('MIGHAgEA'), 'no PKCS#8 key in local storage');
    assert.ok(!stored.includes(SEED.passphrase), 'no passphrase in local storage');
    const dm = await signedIn();
    await openDialog(dm);
    await page.getByRole('dialog').getByRole('button', { name: 'Unlock' }).waitFor();
  });
});
