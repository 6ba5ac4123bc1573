// Saving a decrypted file in the real shell: the page hands the bytes to
// save_download, and the file lands in the XDG download folder under the
// peer-given name reduced to a plain file name, never over an existing file.
import { after, describe, it } from 'node:test';
import type { CdpClient } from '../lib/cdp.ts';
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { E2E_SEED as SEED } from '../../testserver/src/seedE2e.ts';
import { clickAtRest, clickInView, clickOn, SessionSuite, SIDEBAR_DMS, typeInto, waitForSelector } from './start-page.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

describe('shell: saving a decrypted file', { skip: notBuilt }, () => {
  let world: World | undefined;
  let shell: Shell | undefined;
  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
    },
    { timeout: 30_000 },
  );

  it('lands in the XDG download folder with its bytes and a cleaned, new name', { timeout: 90_000 }, async () => {
    world = await World.create({ label: 'download' });
    const saved = join(world.dirs.home, 'Saved files');
    await writeFile(join(world.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved files"\n');
    await mkdir(saved, { recursive: true });
    await writeFile(join(saved, 'report.pdf'), 'already here');
    shell = await Shell.launch(world);
    await shell.waitForPage();

    const bytes = Buffer.from('%PDF-1.4 decrypted \u0000\u00ff bytes', 'latin1');
    const path = await shell.invokeOk<string>('save_download', {
      name: '../../.config/report.pdf',
      data: bytes.toString('base64'),
    });
    assert.equal(path, join(saved, 'report (1).pdf'));
    assert.deepEqual(await readFile(path), bytes);
    assert.equal(await readFile(join(saved, 'report.pdf'), 'utf8'), 'already here', 'the existing file is untouched');
    assert.deepEqual((await readdir(saved)).sort(), ['report (1).pdf', 'report.pdf']);

    const refused = await shell.invoke('save_download', { name: 'x', data: 'not base64!' });
    assert.equal(refused.ok, false);
    assert.equal(refused.ok ? null : refused.error, 'data is not base64');
  });
});

describe('shell: "Download" on a sealed file in the conversation', { skip: notBuilt }, () => {
  const suite = new SessionSuite('download-toast');
  const q = (v: string) => JSON.stringify(v);
  const download = '[role="log"] button[aria-label="Download notes.pdf"]';
  const text = '%PDF-1.4 sealed on the way';
  let page: CdpClient | undefined;
  let saved = '';

  async function clickButton(on: CdpClient, label: string, within: string): Promise<void> {
    const found = `[...document.querySelectorAll(${q(within)} + ' button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === ${q(label)} && b.getClientRects().length > 0)`;
    await on.waitForExpression(`!!${found}`, 30_000, `a button "${label}"`);
    await clickAtRest(on, found, `a button "${label}"`);
  }

  const shows = (what: string) => `document.body.innerText.includes(${q(what)})`;

  it('saves the decrypted bytes and says in a toast where they went', { timeout: 180_000 }, async () => {
    saved = join(suite.world.dirs.home, 'Saved files');
    await writeFile(join(suite.world.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved files"\n');
    ({ page } = await suite.startSignedIn('demo', 'velko-demo'));
    const row = `${SIDEBAR_DMS} [data-channel-id]`;
    await page.waitForExpression(`[...document.querySelectorAll(${q(row)})].some((e) => /mira/i.test(e.textContent))`, 30_000);
    const id = await page.evaluate<string>(
      `[...document.querySelectorAll(${q(row)})].find((e) => /mira/i.test(e.textContent)).dataset.channelId`,
    );
    await clickOn(page, `${row}[data-channel-id="${id}"]`);
    await clickButton(page, 'Unlock', 'section');
    await waitForSelector(page, '[role="dialog"] input[type="password"]');
    await typeInto(page, '[role="dialog"] input[type="password"]', SEED.passphrase);
    await clickButton(page, 'Unlock', '[role="dialog"]');
    await waitForSelector(page, '[data-testid="security-code"]');
    await page.press('Escape');

    await waitForSelector(page, '[data-composer] textarea:not([disabled])');
    await page.evaluate(
      `document.dispatchEvent(new CustomEvent('qn:add-files', { detail: [new File([${q(text)}], 'notes.pdf', { type: 'application/pdf' })] }))`,
    );
    await waitForSelector(page, '[data-file-tile]');
    await clickOn(page, '[data-composer] textarea');
    await page.press('Enter');
    // The new row arrives while the timeline follows the bottom: the press waits until the list is still.
    await clickInView(page, download);
    const toast = `Saved to ${join(saved, 'notes.pdf')}`;
    await page.waitForExpression(shows(toast), 30_000, `the toast "${toast}"`);
    assert.equal(await readFile(join(saved, 'notes.pdf'), 'utf8'), text);
    // The button held the focus through the save: a keyboard user is still where they were.
    assert.equal(
      await page.evaluate<string | null>(`document.activeElement?.getAttribute('aria-label') ?? null`),
      'Download notes.pdf',
    );
  });

  it('a download folder that cannot be made says so, and never "Saved to"', { timeout: 90_000 }, async () => {
    assert.ok(page, 'the conversation is open');
    // A file stands where the folder would have to be created (root writes anywhere, so no permissions here).
    await writeFile(join(suite.world.dirs.home, 'not a folder'), 'a file');
    await writeFile(join(suite.world.dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/not a folder/Saved files"\n');
    await page.waitForExpression(`!${shows('Saved to')}`, 15_000, 'the earlier toast gone');
    await clickInView(page, download);
    const shown = await page.waitForExpression<string>(
      `document.querySelector('[role="status"] > [data-kind="error"]')?.innerText.trim()`,
      30_000,
      'an error toast',
    );
    assert.equal(shown, 'The download folder cannot be created');
    assert.equal(await page.evaluate<boolean>(shows('Saved to')), false);
    assert.deepEqual(await readdir(saved), ['notes.pdf'], 'nothing else was written');
  });
});
