// The real shell's camera and screen share under Xvfb and PulseAudio, seen by
// mira in Debian's chromium through the test server's media server. A
// magenta window kept above the others in the screen's bottom-right corner is
// what the share must show: mira finds it in her video at each quality's
// height. Without a camera device the shell says so; with the engine's file
// camera (a test-only flag) mira sees that file's colour.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { World, withWorldTails } from '../lib/world.ts';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { Managed } from '../lib/procs.ts';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { addFeedMicrophone, startPulse } from '../lib/pulse.ts';
import { near, videoColour, writeColourY4m, writeToneWav, type FrameRegion, type Rgb } from '../lib/media.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { launchMediaBrowser, newContext, PAGES, servePage, Teardown } from '../browser/harness.ts';
import { clickOn, clickText, signInThroughForm, waitForSelector, waitForSignedIn } from './start-page.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const SHARE_DIALOG = '^Share your screen$';
const SCREEN = { width: 1600, height: 1000 };
// The patch sits in the bottom-right corner, away from the shell's window and its dialogs.
const PATCH = { x: 1200, y: 700, width: 400, height: 300 };
const PATCH_RGB: Rgb = [224, 30, 200];
const PATCH_HEX = '#e01ec8';
/** The middle of the patch in the shared frame (a margin for scaling and the codec's blur). */
const PATCH_REGION: FrameRegion = {
  x: (PATCH.x + 50) / SCREEN.width,
  y: (PATCH.y + 50) / SCREEN.height,
  width: (PATCH.width - 100) / SCREEN.width,
  height: (PATCH.height - 100) / SCREEN.height,
};
const CAMERA_RGB: Rgb = [40, 200, 60];

describe('shell: camera and screen share seen by a viewer in chromium', { skip: notBuilt }, () => {
  const teardown = new Teardown();
  let world: World;
  let server: TestServer;
  let shell: Shell;
  let page: CdpClient;
  let mira: Page;
  let media: string;
  const ids = { owls: '', lounge: '', demo: '', mira: '' };

  before(
    async () => {
      media = mkdtempSync(join(tmpdir(), 'velko-stream-viewer-'));
      writeToneWav(join(media, 'mira.wav'), 880);
      writeColourY4m(join(media, 'camera.y4m'), CAMERA_RGB);
      server = await startTestServer();
      teardown.add('test server', () => server.stop());
      world = await World.create({ keyring: true, label: 'stream-viewer', screen: `${SCREEN.width}x${SCREEN.height}x24` });
      await startPulse(world);
      // A real microphone from PulseAudio, and no camera device at all.
      await addFeedMicrophone(world);

      // Mira, in chromium on the frame page, waits in the Lounge.
      const browser = await launchMediaBrowser(teardown, 'mira', join(media, 'mira.wav'));
      const { url } = await servePage(PAGES.frame, teardown);
      mira = await (await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 20_000 })).newPage();
      await mira.goto(`${url}index.html?server=${encodeURIComponent(server.url)}`);
      await mira.waitForSelector('html[data-ready="1"]');
      await mira.evaluate(() => (window as any).__frame.authenticate('login', { login: 'mira', password: 'velko-demo' }));
      await mira.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
      Object.assign(
        ids,
        await mira.evaluate(() => {
          const s = (window as any).__frame.appStore.getState();
          const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
          const lounge = Object.values(s.channels as Record<string, any>).find(
            (c) => c.spaceId === space.id && c.name === 'Lounge',
          )!;
          const user = (n: string) => Object.values(s.users as Record<string, any>).find((u) => u.username === n)!.id as string;
          return { owls: space.id as string, lounge: lounge.id as string, demo: user('demo'), mira: user('mira') };
        }),
      );
      await mira.evaluate(([s, c]) => (window as any).__frame.layoutActions.openChannel(s, c), [ids.owls, ids.lounge] as const);
      await mira.getByRole('button', { name: 'Join voice' }).click();
      await mira.waitForFunction(() => (window as any).__voice?.debugState.status === 'connected', null, { timeout: 25_000 });
    },
    { timeout: 90_000 },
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
    const screenshot = join(REPO_ROOT, 'tests/artifacts', `stream-viewer-${name.slice(0, 24).replace(/\W+/g, '-')}.png`);
    it(name, { timeout }, () => withWorldTails(world, body, { screenshot }));
  }

  /** Launches the shell with `engineFlags` added, signs demo in and joins the Lounge with a click on its row. */
  async function shellInLounge(engineFlags: string[] = []): Promise<void> {
    const remote = asRemoteServer(server);
    // Every engine flag goes after --webEngineArgs: with QTWEBENGINE_CHROMIUM_FLAGS set too, the host rule given there was lost.
    shell = await Shell.launch(world, {
      args: [...remote.shellArgs, '--autoplay-policy=no-user-gesture-required', ...engineFlags],
    });
    page = await shell.waitForPage(60_000);
    // A later launch starts signed in from the stored session, on the Space it showed last.
    const spaces = 'button[data-space-id]';
    await page.waitForExpression(
      `!!document.querySelector('${spaces}') || !!document.querySelector('#signin-heading')`,
      60_000,
      'a first screen',
    );
    if (!(await page.evaluate<boolean>(`!!document.querySelector('${spaces}')`))) {
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSignedIn(page, shell, 60_000);
    }
    await clickOn(page, `button[data-space-id="${ids.owls}"]`);
    await waitForSelector(page, `[data-channel-id="${ids.lounge}"]`);
    await clickOn(page, `[data-channel-id="${ids.lounge}"]`);
    await page.waitForExpression(`window.__voice?.debugState.status === 'connected'`, 30_000, 'the shell in voice');
    await mira.waitForFunction((u) => !!document.querySelector(`[data-voice-audio] [data-user-id="${u}"]`), ids.demo, {
      timeout: 20_000,
    });
  }

  const pageText = (text: string) =>
    page.waitForExpression(`document.body.innerText.includes(${JSON.stringify(text)})`, 15_000, `"${text}" on the page`);
  const sharing = () => page.evaluate<boolean>('window.__voice.debugState.sharing === true');

  /** Opens the shell's share popover at Source resolution and presses "Go live"; the shell's dialog then asks. */
  async function goLive(): Promise<string> {
    await clickOn(page, 'section button[aria-label="Share your screen"]');
    await clickText(page, '[role="dialog"][aria-label="Share your screen"] [role="radio"]', 'Source');
    await clickText(page, '[role="dialog"][aria-label="Share your screen"] button', 'Go live');
    const dialog = await waitUntil(async () => (await world.x11.windowsNamed(SHARE_DIALOG))[0], {
      timeoutMs: 15_000,
      what: 'the share dialog',
    });
    await world.x11.xdotool('windowactivate', '--sync', dialog);
    return dialog;
  }

  /**
   * The share's layers as the shell's engine sends them, and the estimate it sends under: with the
   * media server's view beside it, a failure says whether the encoder held a layer back (and why), or
   * whether keyframe requests reached it.
   */
  const shellSends = () =>
    page
      .evaluate<unknown>(
        `(async () => {
          const pub = [...window.__voice.room.localParticipant.trackPublications.values()].find((p) => p.source === 'screen_share');
          const sender = pub?.track?.sender;
          if (!sender) return 'no share sender';
          const out = [];
          (await sender.getStats()).forEach((s) => {
            if (s.type === 'outbound-rtp')
              out.push({ rid: s.rid, limit: s.qualityLimitationReason, height: s.frameHeight, frames: s.framesEncoded,
                keyframes: s.keyFramesEncoded, pli: s.pliCount, nack: s.nackCount });
            if (s.type === 'candidate-pair' && s.nominated) out.push({ estimate: s.availableOutgoingBitrate });
          });
          return out;
        })()`,
        { timeoutMs: 5000 },
      )
      .catch((e: unknown) => String(e));
  /** What mira's engine receives and decodes of the stream. */
  const miraGets = () =>
    mira
      .evaluate(async (u) => {
        const room = (window as any).__voice?.room;
        const pub = [...(room?.remoteParticipants.get(u)?.trackPublications.values() ?? [])].find(
          (p: any) => p.source === 'screen_share',
        ) as any;
        const receiver = pub?.track?.receiver;
        if (!receiver) return 'no share receiver';
        const out: unknown[] = [];
        (await receiver.getStats()).forEach((s: any) => {
          if (s.type === 'inbound-rtp')
            out.push({
              height: s.frameHeight,
              frames: s.framesDecoded,
              keyframes: s.keyFramesDecoded,
              pli: s.pliCount,
              lost: s.packetsLost,
            });
        });
        return out;
      }, ids.demo)
      .catch((e: unknown) => String(e));

  /** Waits until mira's view of the demo's stream shows the patch in a frame `height` high. */
  async function miraSeesPatch(height: number): Promise<void> {
    const video = `video[data-stream-of="${ids.demo}"]`;
    let seen: Awaited<ReturnType<typeof videoColour>> = null;
    for (let i = 0; i < 80; i++) {
      seen = await videoColour(mira, video, PATCH_REGION);
      if (seen && seen.height === height && near(seen.rgb, PATCH_RGB)) return;
      await sleep(250);
    }
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    assert.fail(
      `mira sees ${JSON.stringify(seen)}, not the patch ${PATCH_RGB} at ${height}p; rooms ${JSON.stringify(rooms)}; ` +
        `the shell sends ${JSON.stringify(await shellSends())}; mira gets ${JSON.stringify(await miraGets())}`,
    );
  }

  test('without a camera device the camera button says "No camera found"', async () => {
    await shellInLounge();
    await clickOn(page, 'section button[aria-label="Turn on camera"]');
    await pageText('No camera found');
    assert.equal(await page.evaluate('window.__voice.debugState.cameraOn'), false);
  });

  test('Cancel in the share dialog shares nothing', async () => {
    await goLive();
    await world.x11.xdotool('key', '--clearmodifiers', 'Escape');
    await waitUntil(async () => (await world.x11.windowsNamed(SHARE_DIALOG)).length === 0, {
      timeoutMs: 10_000,
      what: 'the dialog to close',
    });
    await sleep(1500);
    assert.equal(await sharing(), false);
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    const demo = rooms.flatMap((r: any) => r.participants).find((p: any) => p.identity === ids.demo);
    assert.deepEqual(
      demo.tracks.map((t: any) => t.source).filter((s: string) => s.startsWith('SCREEN')),
      [],
    );
    assert.equal(await mira.locator(`[data-stream-user-id="${ids.demo}"]`).count(), 0);
  });

  test('Share puts the screen on the viewer at each quality’s height, and her report reaches the shell', async () => {
    const patch = world.adopt(
      new Managed(
        'colour patch',
        '/usr/bin/python3',
        [join(REPO_ROOT, 'tests/lib/colour_patch.py'), ...[PATCH.x, PATCH.y, PATCH.width, PATCH.height].map(String), PATCH_HEX],
        { env: world.env },
      ),
    );
    await waitUntil(async () => /ready \d+/.test(patch.stdoutTail), { timeoutMs: 15_000, what: 'the colour patch' });

    await goLive();
    await world.x11.xdotool('key', '--clearmodifiers', 'Return');
    await waitUntil(sharing, { timeoutMs: 20_000, what: 'the shell streaming' });

    const tile = mira.locator(`section [role="group"][data-stream-user-id="${ids.demo}"]`);
    await tile.getByText('Watch stream').waitFor();
    await tile.click();
    // Data saver and 720p are the layers below the whole screen, Auto the whole screen (last: the
    // sender starts its top layer once its bandwidth estimate has grown).
    for (const [label, height] of [
      ['Data saver', 360],
      ['720p', 720],
      ['Auto', SCREEN.height],
    ] as const) {
      await mira.getByRole('button', { name: /^Stream quality: / }).click();
      await mira.getByRole('menuitemradio', { name: new RegExp(`^${label}`) }).click();
      await miraSeesPatch(height);
    }

    // The shell's own preview lists mira with her report (not "Waiting for stats…").
    await clickOn(page, `section [role="group"][data-stream-user-id="${ids.demo}"]`);
    await waitForSelector(page, 'button[aria-label="1 watching"]');
    await clickOn(page, 'button[aria-label="1 watching"]');
    await page.waitForExpression(
      `(() => { const t = document.querySelector('[data-viewer-id="${ids.mira}"]')?.textContent ?? '';
        return /Mira\\d+p · \\d+ fps · [\\d.]+ Mbps$/.test(t); })()`,
      15_000,
      'mira’s report in the viewer list',
    );
    await page.press('Escape');
  });

  test('a double click on the stream goes full screen, and another comes back', async () => {
    const region = `[role="region"][aria-label$="stream"]`;
    await waitForSelector(page, region);
    const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
    const full = async (on: boolean) => {
      await page.waitForExpression(`!!document.fullscreenElement === ${on}`, 10_000, `full screen ${on}`);
      await waitUntil(async () => (await world.x11.netWmState(win)).includes('_NET_WM_STATE_FULLSCREEN') === on, {
        timeoutMs: 10_000,
        what: `the window's full-screen state ${on}`,
      });
    };
    const doubleClick = async () => {
      const at = await page.evaluate<{ x: number; y: number }>(
        `(() => { const r = document.querySelector('${region} video').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`,
      );
      await page.click(at.x, at.y, { count: 2 });
    };
    await doubleClick();
    await full(true);
    await doubleClick();
    await full(false);

    await clickOn(page, 'section button[aria-label="Stop streaming"]');
    await waitUntil(async () => !(await sharing()), { what: 'the share to stop' });
  });

  test('the engine’s file camera reaches the viewer', async () => {
    await shell?.stop();
    await mira.waitForFunction((u) => !document.querySelector(`[data-voice-audio] [data-user-id="${u}"]`), ids.demo, {
      timeout: 20_000,
    });
    // Tests only: the engine's fake devices with a camera that plays a colour file.
    await shellInLounge(['--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${join(media, 'camera.y4m')}`]);
    await clickOn(page, 'section button[aria-label="Turn on camera"]');
    const remote = `section [role="group"][data-user-id="${ids.demo}"] video`;
    let seen: Awaited<ReturnType<typeof videoColour>> = null;
    for (let i = 0; i < 80 && !(seen && near(seen.rgb, CAMERA_RGB)); i++) {
      seen = await videoColour(mira, remote);
      await sleep(250);
    }
    assert.ok(seen && near(seen.rgb, CAMERA_RGB), `mira sees ${JSON.stringify(seen)} for ${CAMERA_RGB}`);
    await clickOn(page, 'section button[aria-label="Turn off camera"]');
    await mira.locator(remote).waitFor({ state: 'detached' });
  });
});
