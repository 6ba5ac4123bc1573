// A file sent from the composer of the real shell while the server answers
// its upload with a redirect to another host: the shell's engine would follow
// it with the bearer token and the file. The message fails with a text that
// says why, and the other host hears nothing, not even a preflight.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from '../lib/cdp.ts';
import { startOtherHost, type OtherHost } from '../lib/otherHost.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { World } from '../lib/world.ts';
import { clickOn, findChannelRow, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector } from './start-page.ts';

const COMPOSER = '[data-composer] textarea';
const REDIRECTED = 'The server sent this upload on to another address; it was not followed';

describe('shell: an upload the server redirects to another host', () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let elsewhere: OtherHost | undefined;

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      server = await startTestServer();
      world = await World.create({ keyring: true, label: 'upload-redirect' });
      elsewhere = await startOtherHost('{"id":"1","filename":"x","size":1}');
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await server?.stop();
      await elsewhere?.close();
    },
    { timeout: 30_000 },
  );

  it('fails the message with a text that says why; the other host hears nothing', { timeout: 150_000 }, async () => {
    const remote = asRemoteServer(server);
    shell = await Shell.launch(world, { args: remote.shellArgs });
    const page = await shell.waitForPage(60_000);
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    const channelId = await findChannelRow(page, 'general');
    assert.ok(channelId, 'a channel named general');
    await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
    await waitForSelector(page, `section[aria-label="#general"] ${COMPOSER}`);

    const { location, heard } = elsewhere!;
    await server.control('POST', '/faults', {
      method: 'POST',
      path: `/api/v1/channels/${channelId}/attachments`,
      status: 307,
      location,
    });
    await page.evaluate(
      `document.dispatchEvent(new CustomEvent('qn:add-files', { detail: [new File(['the secret report'], 'report.txt', { type: 'text/plain' })] }))`,
    );
    await waitForSelector(page, '[data-file-tile]', 15_000);
    await clickOn(page, COMPOSER);
    await page.insertText('with the report');
    await page.press('Enter');

    const status = await waitUntil(
      () =>
        page.evaluate<string | null>(
          `(() => { const row = [...document.querySelectorAll('[data-nonce]')].find((r) => r.textContent.includes('report.txt'));
             return row?.getAttribute('aria-busy') === 'false' ? row.textContent : null; })()`,
        ),
      { timeoutMs: 30_000, what: 'the message with the file to fail' },
    );
    assert.deepEqual(heard, []);
    assert.ok(status.includes(REDIRECTED), status);
  });
});
