// The real shell in a voice call under Xvfb, with PulseAudio and the chat test
// server's media server; mira listens in Debian's chromium on the frame page.
// Push to talk: ` held on the X server while xmessage has the focus lets mira
// hear the shell's microphone (a fake one playing 300 Hz), and letting go
// silences it. App sound: two pacat copies play, "alpha" 440 Hz and "beta"
// 1000 Hz; the shell shares its screen with "Just one app" Alpha, and mira
// hears Alpha's tone through the media server and nothing of Beta.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { World, withWorldTails } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { Managed } from '../lib/procs.ts';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { playTone, startPulse } from '../lib/pulse.ts';
import { hearsUntil, levelAt, loudest, writeToneWav } from '../lib/media.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { launchMediaBrowser, newContext, PAGES, servePage, Teardown } from '../browser/harness.ts';
import { clickOn, clickText, signInThroughForm, waitForSelector, waitForSignedIn } from './start-page.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const KEYCODE_BACKQUOTE = 49;
const SHARE_DIALOG = '^Share your screen$';

describe('shell: a voice call with system-wide push to talk and one app’s sound', { skip: notBuilt }, () => {
  const teardown = new Teardown();
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;
  let mira: Page;
  let demoId: string;

  before(
    async () => {
      server = await startTestServer();
      teardown.add('test server', () => server.stop());
      world = await World.create({ keyring: true, label: 'keys-voice' });
      await startPulse(world);
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await teardown.run();
    },
    { timeout: 30_000 },
  );

  function test(name: string, body: () => Promise<void>, timeout = 150_000): void {
    it(name, { timeout }, () => withWorldTails(world, body));
  }

  const shellStatus = () => page.evaluate<string | null>('window.__voice?.debugState.status ?? null');

  test('push to talk held while another program has the focus is heard by a peer, and silent once let go', async () => {
    const media = mkdtempSync(join(tmpdir(), 'velko-keys-voice-'));
    writeToneWav(join(media, 'shell.wav'), 300);
    writeToneWav(join(media, 'mira.wav'), 880);
    const remote = asRemoteServer(server);
    shell = await Shell.launch(world, {
      args: [
        ...remote.shellArgs,
        '--use-fake-device-for-media-stream',
        `--use-file-for-fake-audio-capture=${join(media, 'shell.wav')}`,
        '--autoplay-policy=no-user-gesture-required',
      ],
    });
    page = await shell.waitForPage(60_000);
    // Push to talk as the input mode, read when the page starts.
    await page.evaluate(`localStorage.setItem('qn.voice', JSON.stringify({ inputMode: 'ptt', pttReleaseMs: 200 })); true`);
    await page.evaluate('location.reload(); true');
    page = await shell.waitForPage(60_000);
    await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
    await waitForSignedIn(page, shell, 60_000);
    assert.equal(await page.evaluate<string>(`JSON.parse(localStorage.getItem('qn.voice')).inputMode`), 'ptt');

    // Mira, in chromium on the frame page, waits in the Lounge.
    const browser = await launchMediaBrowser(teardown, 'mira', join(media, 'mira.wav'));
    const { url } = await servePage(PAGES.frame, teardown);
    mira = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 20_000 })).newPage();
    await mira.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
    await mira.waitForSelector('html[data-ready="1"]');
    await mira.evaluate(() => (window as any).__frame.authenticate('login', { login: 'mira', password: 'velko-demo' }));
    await mira.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
    const ids = await mira.evaluate(() => {
      const s = (window as any).__frame.appStore.getState();
      const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
      const lounge = Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!;
      const demo = Object.values(s.users as Record<string, any>).find((u) => u.username === 'demo')!;
      return { owls: space.id as string, lounge: lounge.id as string, demo: demo.id as string };
    });
    demoId = ids.demo;
    await mira.evaluate(([s, c]) => (window as any).__frame.layoutActions.openChannel(s, c), [ids.owls, ids.lounge] as const);
    await mira.getByRole('button', { name: 'Join voice' }).click();
    await mira.waitForFunction(() => (window as any).__voice?.debugState.status === 'connected', null, { timeout: 25_000 });

    // The shell joins with a click on the channel in the sidebar.
    await clickOn(page, `button[data-space-id="${ids.owls}"]`);
    await waitForSelector(page, `[data-channel-id="${ids.lounge}"]`);
    await clickOn(page, `[data-channel-id="${ids.lounge}"]`);
    await waitUntil(async () => (await shellStatus()) === 'connected', { timeoutMs: 30_000, what: 'the shell in voice' });
    await mira.waitForFunction((u) => !!document.querySelector(`[data-voice-audio] [data-user-id="${u}"]`), demoId, {
      timeout: 20_000,
    });

    // Another program has the focus, and the shell watches the key.
    world.adopt(new Managed('xmessage', 'xmessage', ['-name', 'velko-focus', 'a game has the focus'], { env: world.env }));
    const [game] = await waitUntil(
      async () => {
        const w = await world.x11.search('--onlyvisible', '--classname', 'velko-focus');
        return w.length ? w : undefined;
      },
      { what: 'the xmessage window' },
    );
    await world.x11.xdotool('windowactivate', '--sync', game);
    assert.equal(await world.x11.activeWindow(), game, 'xmessage has the focus');
    await waitUntil(() => shell.invokeOk<boolean>('hotkeys_listening'), { timeoutMs: 10_000, what: 'the watcher to listen' });

    await hearsUntil(mira, demoId, [300], (h) => loudest(h) < -60, 'silent before the key');
    await world.x11.xdotool('keydown', String(KEYCODE_BACKQUOTE));
    try {
      const held = await hearsUntil(mira, demoId, [300], (h) => levelAt(h, 300) > -50, 'heard while held');
      assert.ok(loudest(held) > -40, JSON.stringify(held));
    } finally {
      await world.x11.xdotool('keyup', String(KEYCODE_BACKQUOTE));
    }
    await hearsUntil(mira, demoId, [300], (h) => loudest(h) < -60, 'silent after the release');
    assert.equal(await world.x11.activeWindow(), game, 'xmessage kept the focus');
  });

  test('a share with "Just one app" Alpha: the viewer hears Alpha alone', async () => {
    await playTone(world, 'alpha', 440);
    await playTone(world, 'beta', 1000);
    await waitUntil(async () => (await shell.invokeOk<{ name: string }[]>('app_audio_list')).length >= 2, {
      timeoutMs: 15_000,
      what: 'alpha and beta listed',
    });
    await clickOn(page, 'section button[aria-label="Share your screen"]');
    await clickText(page, '[role="listbox"][aria-label="Just one app"] [role="option"]', 'Alpha');
    await clickText(page, '[role="dialog"][aria-label="Share your screen"] button', 'Go live');
    // The shell asks before a screen is shared.
    const dialog = await waitUntil(async () => (await world.x11.windowsNamed(SHARE_DIALOG))[0], {
      timeoutMs: 15_000,
      what: 'the share dialog',
    });
    await world.x11.xdotool('windowactivate', '--sync', dialog);
    await world.x11.xdotool('key', '--clearmodifiers', 'Return');
    await waitUntil(() => page.evaluate<boolean>('window.__voice.debugState.sharing === true'), {
      timeoutMs: 20_000,
      what: 'the shell streaming',
    });

    // A share's sound comes with watching it: mira watches the shell's stream.
    const tile = mira.locator(`section [role="group"][data-stream-user-id="${demoId}"]`);
    await tile.getByText('Watch stream').waitFor();
    await tile.click();

    // The microphone stays closed (push to talk, no key held): what mira hears of demo is the share's sound.
    const heard = await hearsUntil(mira, demoId, [440, 1000, 300], (h) => levelAt(h, 440) > -50, 'mira hears Alpha');
    // Mixed in, Beta or the microphone would be about as loud as Alpha; after the voice codec's
    // noise floor, 30 dB down means absent.
    const alpha = levelAt(heard, 440);
    assert.ok(alpha - levelAt(heard, 1000) >= 30, `Beta is 30 dB down: ${JSON.stringify(heard)}`);
    assert.ok(alpha - levelAt(heard, 300) >= 30, `no microphone: ${JSON.stringify(heard)}`);

    await clickOn(page, 'section button[aria-label="Stop streaming"]');
    await waitUntil(() => page.evaluate<boolean>('window.__voice.debugState.sharing === false'), {
      what: 'the share to stop',
    });
    await sleep(500);
  });
});
