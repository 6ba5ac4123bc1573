// Screen capture in the real shell: the page's display-capture request shows
// the shell's "Share your screen" dialog; Cancel shares nothing, "Share screen"
// hands the page the first screen, one question is open at a time, and a
// reload takes the open question away.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { waitUntil, type CdpClient } from '../lib/cdp.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const DIALOG = '^Share your screen$';

describe('shell: screen capture asks first', { skip: notBuilt }, () => {
  let world: World;
  let shell: Shell;
  let page: CdpClient;

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
    },
    { timeout: 30_000 },
  );

  /** Starts a display capture in the page; its outcome lands in `window[slot]`. */
  const request = (slot: string) =>
    page.evaluate(
      `window.${slot} = 'pending'; navigator.mediaDevices.getDisplayMedia({ video: true }).then(
        (s) => { const t = s.getVideoTracks()[0].getSettings(); window.${slot} = 'granted ' + t.width + 'x' + t.height; s.getTracks().forEach((x) => x.stop()); },
        (e) => { window.${slot} = 'denied ' + e.name; }); true`,
    );
  const outcome = (slot: string) =>
    waitUntil(
      async () => {
        const v = await page.evaluate<string>(`window.${slot}`);
        return v !== 'pending' && v;
      },
      { timeoutMs: 15_000, what: `the outcome of ${slot}` },
    );
  const dialog = () =>
    waitUntil(async () => (await world.x11.windowsNamed(DIALOG))[0], { timeoutMs: 15_000, what: 'the share dialog' });
  const answer = async (key: string) => {
    const id = await dialog();
    await world.x11.xdotool('windowactivate', '--sync', id);
    await world.x11.xdotool('key', '--clearmodifiers', key);
  };
  const dialogGone = () =>
    waitUntil(async () => (await world.x11.windowsNamed(DIALOG)).length === 0, {
      timeoutMs: 10_000,
      what: 'the dialog to close',
    });

  it(
    'Cancel shares nothing; a second request meanwhile is refused; Share gives the first screen',
    { timeout: 120_000 },
    async () => {
      world = await World.create({});
      shell = await Shell.launch(world);
      page = await shell.waitForPage();

      await request('first');
      await dialog();
      // The engine holds a second request back while the first is open: one question at a time.
      await request('second');
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await page.evaluate('window.second'), 'pending');
      assert.equal((await world.x11.windowsNamed(DIALOG)).length, 1);
      await answer('Escape');
      assert.equal(await outcome('first'), 'denied NotAllowedError');
      await answer('Escape');
      assert.equal(await outcome('second'), 'denied NotAllowedError');
      await dialogGone();

      await request('third');
      await answer('Return');
      assert.match(await outcome('third'), /^granted \d+x\d+$/);
      await dialogGone();
    },
  );

  it('a reload takes the open question away and refuses it', { timeout: 60_000 }, async () => {
    await request('fourth');
    await dialog();
    await page.evaluate('location.reload(); true');
    await dialogGone();
    page = await shell.waitForPage();
    await request('fifth');
    await dialog();
    await answer('Escape');
    assert.equal(await outcome('fifth'), 'denied NotAllowedError');
  });
});
