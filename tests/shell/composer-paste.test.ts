// A screenshot on the X clipboard pasted into the composer of the real shell:
// xclip owns the clipboard with a PNG, Ctrl+V is typed on the X server into
// the shell's window, and the composer shows the image as an attachment named
// after the time, which goes out with the message.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { waitUntil } from '../lib/cdp.ts';
import { Managed } from '../lib/procs.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { World } from '../lib/world.ts';
import { clickOn, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector } from './start-page.ts';

const COMPOSER = '[data-composer] textarea';
// X keycodes of the standard Xvfb map (key names could make xdotool add modifier presses).
const KEY = { leftCtrl: 37, v: 55 } as const;

function xclipMissing(): string | false {
  try {
    execFileSync('xclip', ['-version'], { stdio: 'ignore' });
    return false;
  } catch {
    return 'xclip is not installed (apt-get install xclip)';
  }
}

describe('shell: a PNG on the X clipboard pasted into the composer', { skip: xclipMissing() }, () => {
  let world: World;
  let server: TestServer;
  let shell: Shell;

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      server = await startTestServer();
      world = await World.create({ keyring: true, label: 'paste' });
    },
    { timeout: 60_000 },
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
    'becomes a "screenshot-<UTC time>.png" tile with the picture, and goes out with the message',
    { timeout: 150_000 },
    async () => {
      const remote = asRemoteServer(server);
      shell = await Shell.launch(world, { args: remote.shellArgs });
      const page = await shell.waitForPage(60_000);
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSelector(page, 'button[data-space-id]:nth-of-type(2)', 60_000);
      await clickOn(page, 'button[data-space-id]:nth-of-type(2)');
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id]`);
      const channelId = await page.evaluate<string>(
        `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /general/.test(e.textContent)).dataset.channelId`,
      );
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
      await waitForSelector(page, `section[aria-label="#general"] ${COMPOSER}`);

      // A picture of a size nothing else on the page has.
      const png = join(world.dirs.root, 'shot.png');
      execFileSync('convert', ['-size', '37x23', 'xc:#d03020', png]);
      world.adopt(
        new Managed('xclip', 'xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', png], { env: world.env }),
      );
      await waitUntil(async () => (await world.x11.clipboard('TARGETS')).includes('image/png'), {
        timeoutMs: 10_000,
        what: 'xclip to own the clipboard',
      });

      const win = await waitUntil(() => shell.mainWindow(), { what: "the shell's window" });
      await world.x11.xdotool('windowactivate', '--sync', win);
      await clickOn(page, COMPOSER);
      const before = new Date();
      await world.x11.xdotool('keydown', String(KEY.leftCtrl), 'key', String(KEY.v), 'keyup', String(KEY.leftCtrl));

      await waitForSelector(page, '[data-file-tile] img', 15_000);
      const tile = await page.evaluate<{ name: string; width: number; height: number; count: number }>(`(async () => {
      const img = document.querySelector('[data-file-tile] img');
      await img.decode();
      return {
        name: document.querySelector('[data-file-tile] [data-tip]').textContent,
        width: img.naturalWidth,
        height: img.naturalHeight,
        count: document.querySelectorAll('[data-file-tile]').length,
      };
    })()`);
      assert.equal(tile.count, 1);
      assert.deepEqual([tile.width, tile.height], [37, 23], 'the picture that was on the clipboard');
      const m = tile.name.match(/^screenshot-(\d{4})-(\d\d)-(\d\d)-(\d\d)-(\d\d)-(\d\d)\.png$/);
      assert.ok(m, tile.name);
      const named = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
      assert.ok(Math.abs(named - before.getTime()) < 60_000, `named after the UTC time of the paste: ${tile.name}`);
      assert.equal(await page.evaluate<string>(`document.querySelector('${COMPOSER}').value`), '', 'no text was pasted');

      await page.insertText('pasted');
      await page.press('Enter');
      const login = await server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' });
      const sent = await waitUntil(
        async () => {
          const answer = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=5`, undefined, login.accessToken);
          return answer.messages.find((x: any) => x.content === 'pasted');
        },
        { timeoutMs: 20_000, what: 'the message with the screenshot' },
      );
      assert.equal(sent.attachments.length, 1);
      assert.equal(sent.attachments[0].filename, tile.name);
      assert.equal(sent.attachments[0].contentType, 'image/png');
    },
  );
});
