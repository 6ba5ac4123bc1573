// The real shell keeps its window on a live page when the engine's page
// process ends under it: the page is loaded again in the same window and the
// stored session signs in again; a page that keeps ending stops on the shell's
// own screen, whose "Try again" brings it back. A hang-up to the whole process
// group still quits (nothing is loaded on the way out); under nohup the shell
// stays while the engine's helpers go, and the window ends on the stopped
// screen rather than on a frozen page.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { alive } from '../lib/procs.ts';
import { Shell, shellBinary } from '../lib/shell.ts';
import { colourCensus, type Geometry } from '../lib/x11.ts';
import { SessionSuite, SIDEBAR_CHANNELS, SIDEBAR_DMS, signInThroughForm } from './start-page.ts';

const ROW = `${SIDEBAR_DMS} [data-channel-id], ${SIDEBAR_CHANNELS} [data-channel-id]`;
// The stopped screen's "Try again": the page's default accent, the only thing of that colour on it.
const TRY_AGAIN = { r: 255, g: 138, b: 76 };
const RELOADING = 'loading the page again';
const STOPPED = 'showing the stopped screen';

describe('shell: the page comes back after its engine process ends', () => {
  const suite = new SessionSuite('page-recovery');

  /** Kills the shell's page process; its pid. */
  function killPage(shell: Shell): number {
    const renderer = shell.pageProcess();
    assert.ok(renderer, 'the engine runs a page process');
    process.kill(renderer, 'SIGKILL');
    return renderer;
  }

  /** A page process other than `killed` runs (the page is being loaded again). */
  function nextPageProcess(shell: Shell, killed: number): Promise<number> {
    return waitUntil(
      () => {
        const now = shell.pageProcess();
        return now !== killed && now;
      },
      { timeoutMs: 20_000, what: 'a new page process' },
    );
  }

  /**
   * The signed-in frame of a new document (`marker` set on the old one is
   * gone) with a conversation row laid out and a frame painted. The DevTools
   * connection is made again when the engine dropped it with the process.
   */
  async function signedInAgain(shell: Shell, marker: string): Promise<CdpClient> {
    return waitUntil(
      async () => {
        const page = await shell.page(5000);
        const shown = await page.evaluate<boolean>(
          `!window.${marker} && !!window.__velko && [...document.querySelectorAll(${JSON.stringify(ROW)})].some((e) => e.getClientRects().length > 0)`,
          { timeoutMs: 3000 },
        );
        if (!shown) return undefined;
        await page.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))', {
          timeoutMs: 3000,
        });
        return page;
      },
      { timeoutMs: 60_000, intervalMs: 250, what: `the signed-in frame again\n${shell.describe()}` },
    );
  }

  /** The box of the stopped screen's "Try again" in `window`, once it is drawn there. */
  async function tryAgainButton(windowId: string): Promise<Geometry> {
    const world = suite.world;
    return waitUntil(
      async () => {
        const g = await world.x11.geometry(windowId);
        const img = await world.x11.captureScreen();
        let left = Infinity,
          top = Infinity,
          right = -1,
          bottom = -1;
        for (let y = g.y; y < g.y + g.height; y++) {
          for (let x = g.x; x < g.x + g.width; x++) {
            const o = (y * img.width + x) * 3;
            const near =
              Math.abs(img.rgb[o] - TRY_AGAIN.r) <= 3 &&
              Math.abs(img.rgb[o + 1] - TRY_AGAIN.g) <= 3 &&
              Math.abs(img.rgb[o + 2] - TRY_AGAIN.b) <= 3;
            if (!near) continue;
            left = Math.min(left, x);
            right = Math.max(right, x);
            top = Math.min(top, y);
            bottom = Math.max(bottom, y);
          }
        }
        const box = { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
        // A button, not a stray pixel of the accent; and nothing else in the window is drawn in it.
        return right > 0 && box.width >= 40 && box.height >= 16 && box.width < 400 && box.height < 120 && box;
      },
      { timeoutMs: 15_000, intervalMs: 300, what: 'the stopped screen with its "Try again"' },
    );
  }

  /**
   * A shell started signed in: the session an earlier test stored signs it in,
   * else it signs in through the form. Any shell an earlier test left running
   * is stopped first (a second start would hand over to it).
   */
  async function startSignedIn(): Promise<Shell> {
    for (const s of suite.shells) if (s.proc.running) await s.stop();
    const shell = await suite.launch();
    const page = await shell.page();
    const shown = await waitUntil(
      () =>
        page.evaluate<string>(
          `document.querySelector('#signin-heading') ? 'form' : document.querySelector(${JSON.stringify(ROW)}) ? 'frame' : ''`,
        ),
      { timeoutMs: 60_000, what: 'the sign-in form or the signed-in frame' },
    );
    if (shown === 'form') await signInThroughForm(page, suite.remote.address, 'demo', 'velko-demo');
    await signedInAgain(shell, '__none');
    return shell;
  }

  /**
   * The page drawn in `window` on the screen, not a flat window of the
   * background colour; a screenshot `<name>.png` in tests/artifacts when not.
   */
  async function pageDrawn(window: string, name: string): Promise<void> {
    const world = suite.world;
    await waitUntil(
      async () => colourCensus(await world.x11.captureScreen(), await world.x11.geometry(window), '#0B0C0F').distinctColours > 50,
      { timeoutMs: 10_000, intervalMs: 500, what: 'the page drawn in the window' },
    ).catch(async (e: Error) => {
      await world.x11.captureScreen(`artifacts/${name}.png`);
      throw e;
    });
  }

  /** What the shell wrote to its standard error. */
  function output(shell: Shell): string {
    return shell.proc.stderrTail;
  }

  it(
    'a killed page process: the same window shows the signed-in frame again, and the tray and the single instance stay',
    { timeout: 180_000 },
    async () => {
      const shell = await startSignedIn();
      const page = await shell.page();
      const window = await shell.mainWindow();
      assert.ok(window, 'the main window is shown');
      await pageDrawn(window, 'page-before-end');
      await page.evaluate('window.__beforeEnd = true');

      const killed = killPage(shell);
      await nextPageProcess(shell, killed);
      const again = await signedInAgain(shell, '__beforeEnd');
      await pageDrawn(window, 'page-reloaded');
      assert.ok(alive(shell.pid), 'the shell itself goes on');
      assert.equal(await shell.mainWindow(), window, 'the same window');
      assert.deepEqual(await shell.visibleWindows(), [window], 'and no other');
      assert.match(output(shell), new RegExp(`page process ended killed \\(exit code \\d+\\): ${RELOADING}`));
      // The bridge of the new document answers.
      assert.equal(await again.evaluate('window.__velko.invoke("idle_seconds").then((n) => typeof n)'), 'number');

      // A second start still hands over to this one, and the tray still quits it.
      const second = await Shell.launch(suite.world, { args: suite.remote.shellArgs, debugging: false, name: 'second' });
      assert.deepEqual(await second.waitForExit(20_000), { code: 0, signal: null });
      await suite.quitFromTray();
    },
  );

  it(
    'a page that keeps ending stops on its screen; "Try again" brings the signed-in frame back in the same window',
    { timeout: 180_000 },
    async () => {
      const shell = await startSignedIn();
      const window = await shell.mainWindow();
      assert.ok(window, 'the main window is shown');

      let killed = killPage(shell);
      for (let end = 2; end <= 3; end++) {
        killed = await nextPageProcess(shell, killed);
        process.kill(killed, 'SIGKILL');
      }
      await waitUntil(() => output(shell).includes(STOPPED), { timeoutMs: 15_000, what: 'the stopped screen reported' });
      assert.equal(output(shell).split(RELOADING).length - 1, 2, 'loaded again after the first two ends only');
      const button = await tryAgainButton(window);
      await suite.world.x11.captureScreen('artifacts/page-stopped.png');
      // Stopped: no page is loaded again meanwhile.
      await sleep(1500);
      assert.equal(output(shell).split(RELOADING).length - 1, 2, 'still not loaded again');
      assert.equal(await shell.mainWindow(), window, 'the same window shows the stopped screen');

      await suite.world.x11.xdotool(
        'mousemove',
        '--sync',
        String(button.x + Math.round(button.width / 2)),
        String(button.y + Math.round(button.height / 2)),
        'click',
        '1',
      );
      await signedInAgain(shell, '__none');
      assert.ok(output(shell).includes('page: trying again'));
      assert.equal(await shell.mainWindow(), window, 'the same window');
      await pageDrawn(window, 'page-tried-again');
      await suite.quitFromTray();
    },
  );

  it(
    'a hang-up to the whole process group quits the shell cleanly without loading the page again',
    { timeout: 120_000 },
    async () => {
      const shell = await startSignedIn();
      // The shell leads a process group of its own, with the engine's helpers in it, as after setsid.
      process.kill(-shell.pid, 'SIGHUP');
      assert.deepEqual(await shell.waitForExit(20_000), { code: 0, signal: null });
      assert.ok(!output(shell).includes(RELOADING), `nothing loaded on the way out:\n${output(shell)}`);
      process.stdout.write(`# hang-up to the group, the shell said:\n${shell.describe(15).replace(/^/gm, '#   ')}\n`);
    },
  );

  it(
    'under nohup a hang-up to the group ends the engine helpers and not the shell: the window shows the stopped screen, not a frozen page',
    { timeout: 180_000 },
    async () => {
      await startSignedIn(); // the session stored
      await suite.quitFromTray();
      const shell = await Shell.launch(suite.world, { binary: 'nohup', args: [shellBinary(), ...suite.remote.shellArgs] });
      suite.shells.push(shell);
      await signedInAgain(shell, '__none');
      const window = await shell.mainWindow();
      assert.ok(window, 'the main window is shown');
      // The engine's process launcher goes with the page process: no page
      // process can start again in this run, and the attempts end on the screen.
      process.kill(-shell.pid, 'SIGHUP');
      await waitUntil(() => output(shell).includes(STOPPED), {
        timeoutMs: 30_000,
        what: `the stopped screen\n${shell.describe(20)}`,
      });
      await tryAgainButton(window);
      assert.ok(alive(shell.pid), 'the shell stays');
      assert.equal(await shell.mainWindow(), window, 'the same window');
      process.stdout.write(`# hang-up under nohup, the shell said:\n${shell.describe(8).replace(/^/gm, '#   ')}\n`);
      await suite.quitFromTray();
    },
  );
});
