// End-to-end tests of the real shell: each suite gets a private X server,
// window manager and session bus (tests/lib/world.ts), starts build/src/velko
// there and drives its page over the DevTools protocol.
import { describe, it, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { World, type WorldOptions } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt, APP_ID, REPO_ROOT, type LaunchOptions } from '../lib/shell.ts';
import { Managed, describeExit, run } from '../lib/procs.ts';
import { sleep, waitUntil } from '../lib/cdp.ts';
import { colourCensus, type Geometry } from '../lib/x11.ts';
import { findEntry, visibleEntries } from '../lib/tray.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');
const SILENT_SECRETS = fileURLToPath(new URL('../lib/silent_secrets.py', import.meta.url));
const SCREEN = { width: 1600, height: 1000 };

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

/**
 * One world and the shells started in it, for a describe block. A failing
 * test's error carries the stderr tails of the shells and the world.
 */
class Suite {
  world!: World;
  shells: Shell[] = [];

  constructor(private readonly opts: WorldOptions) {
    after(
      async () => {
        for (const s of this.shells) await s.stop();
        await this.world?.dispose();
      },
      { timeout: 30_000 },
    );
  }

  /** Builds the suite's world on first use (so a filtered-out suite costs nothing). */
  async ready(): Promise<World> {
    this.world ??= await World.create(this.opts);
    return this.world;
  }

  async launch(opts: LaunchOptions = {}): Promise<Shell> {
    const shell = await Shell.launch(await this.ready(), opts);
    this.shells.push(shell);
    return shell;
  }

  /** Starts the shell and waits for its page; the latest shell is `this.shell`. */
  async start(opts: LaunchOptions = {}): Promise<Shell> {
    const shell = await this.launch(opts);
    await shell.waitForPage();
    return shell;
  }

  get shell(): Shell {
    const s = this.shells.at(-1);
    if (!s) throw new Error('no shell started in this suite');
    return s;
  }

  /** Defines a test whose failure message ends with the processes' output. */
  test(name: string, body: (t: import('node:test').TestContext) => Promise<void>, timeout = 60_000): void {
    it(name, { timeout }, async (t) => {
      try {
        await body(t);
      } catch (e) {
        const err = e instanceof Error ? e : new Error(String(e));
        const tails = this.world?.describe(40) ?? '';
        err.message = `${err.message}\n${tails}`;
        throw err;
      }
    });
  }
}

/** The main window of `shell`, once it is mapped. */
function visibleMainWindow(shell: Shell, timeoutMs = 10_000): Promise<string> {
  return waitUntil(() => shell.mainWindow(true), { timeoutMs, what: 'the main window to be visible' });
}

async function waitHidden(shell: Shell, timeoutMs = 10_000): Promise<void> {
  await waitUntil(async () => (await shell.visibleWindows()).length === 0, {
    timeoutMs,
    what: 'every window of the shell to be hidden',
  });
}

function near(actual: number, expected: number, tolerance: number): boolean {
  return Math.abs(actual - expected) <= tolerance;
}

/** Starts a second copy of the program in the same world and waits for it to end. */
async function secondStart(suite: Suite): Promise<{ code: number | null; windowsSeen: number }> {
  const second = await Shell.launch(suite.world, { debugging: false, name: 'velko (second start)' });
  let windowsSeen = 0;
  // Watch for any window of the second process while it lives.
  const watching = (async () => {
    while (second.proc.running) {
      windowsSeen = Math.max(windowsSeen, (await second.visibleWindows().catch(() => [])).length);
      await sleep(50);
    }
  })();
  const exit = await second.waitForExit(15_000).catch(async (e) => {
    await second.stop();
    throw new Error(`${(e as Error).message}\n${second.describe()}`);
  });
  await watching;
  return { code: exit.signal ? null : exit.code, windowsSeen };
}

describe('shell: first start, bridge, second start and close-to-tray', { skip: notBuilt }, () => {
  const suite = new Suite({ trayWatcher: true, label: 'start' });

  suite.test('starts centred at 1280 x 800, shows the page and answers app_info through the bridge', async () => {
    const shell = await suite.start();
    const info = await shell.invokeOk('app_info');
    assert.deepEqual(info, { version: '0.19.2', os: 'linux', arch: 'x86_64' });

    const win = await visibleMainWindow(shell);
    assert.deepEqual(await shell.visibleWindows(), [win], 'exactly one visible window');
    const g = await suite.world.x11.geometry(win);
    assert.equal(g.width, 1280);
    assert.equal(g.height, 800);
    assert.ok(
      near(g.x, (SCREEN.width - 1280) / 2, 2) && near(g.y, (SCREEN.height - 800) / 2, 2),
      `centred, got ${JSON.stringify(g)}`,
    );

    // What the X server shows, not what the engine believes it drew: the
    // page's own background fills most of the window, and the title bar's
    // brand and three window buttons are drawn where the page laid them out.
    const page = await shell.page();
    await page.screenshot(join(ARTIFACTS, 'shell-page.png'));
    const layout = await page.evaluate<{ background: string; parts: Record<string, Geometry | null> }>(`(() => {
      const rgb = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).slice(0, 3).map(Number);
      const box = (el) => {
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
      };
      const bar = document.querySelector('[data-titlebar]');
      const brand = bar && [...bar.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.trim() === 'Velko');
      const parts = { brand: box(brand) };
      for (const label of ['Minimize', 'Maximize', 'Close']) parts[label] = box(document.querySelector('[aria-label="' + label + '"]'));
      return { background: '#' + rgb.map((c) => c.toString(16).padStart(2, '0')).join(''), parts };
    })()`);
    for (const [name, box] of Object.entries(layout.parts)) assert.ok(box && box.width > 0, `the title bar has its ${name}`);
    await waitUntil(
      async () => {
        const img = await suite.world.x11.captureScreen(join(ARTIFACTS, 'shell-window.png'));
        const whole = colourCensus(img, g, layout.background);
        const drawn = Object.values(layout.parts).every(
          (b) => colourCensus(img, { ...b!, x: g.x + b!.x, y: g.y + b!.y }, layout.background).otherShare > 0.01,
        );
        return whole.referenceShare > 0.3 && whole.distinctColours > 8 && drawn;
      },
      {
        timeoutMs: 10_000,
        intervalMs: 500,
        what: `the window to show the page on ${layout.background} with the brand and buttons drawn (see ${ARTIFACTS}/shell-window.png)`,
      },
    );
  });

  suite.test('refuses bad commands with the exact error texts, as plain strings', async () => {
    const shell = suite.shell;
    const cases: { command: string; args?: Record<string, unknown>; text: string | RegExp }[] = [
      { command: 'App_Info', text: 'Command App_Info not found' },
      { command: 'no_such_command', args: {}, text: 'Command no_such_command not found' },
      {
        command: 'set_close_to_tray',
        args: { enabled: 'yes' },
        text: /^invalid args `enabled` for command `set_close_to_tray`: ./,
      },
      {
        command: 'set_close_to_tray',
        args: {},
        text: 'invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key enabled',
      },
      // Framework commands outside the allowed list.
      { command: 'window:set_size', args: {}, text: 'Command window:set_size not allowed by ACL' },
      { command: 'shell:execute', args: {}, text: 'Command shell:execute not allowed by ACL' },
    ];
    for (const c of cases) {
      const r = await shell.invoke(c.command, c.args);
      assert.equal(r.ok, false, `${c.command} ${JSON.stringify(c.args)} must be refused`);
      if (r.ok) continue;
      assert.equal(r.errorType, 'string', `${c.command}: the rejection is a plain text`);
      if (typeof c.text === 'string') assert.equal(r.error, c.text);
      else assert.match(String(r.error), c.text);
    }
    // An allowed framework command answers.
    assert.deepEqual(await shell.invoke('window:is_maximized', {}), { ok: true, value: false });
  });

  suite.test(
    'only the app page reaches the bridge: the page cannot be navigated away, subframes get nothing, a wrong key is refused',
    async () => {
      const shell = suite.shell;
      let page = await shell.page();
      // Targets that are refused without going to the system browser.
      for (const target of ['data:text/html,<p>x</p>', 'file:///etc/hostname', 'velko://elsewhere/index.html']) {
        await page.evaluate(`location.href = ${JSON.stringify(target)}; true`);
        await sleep(300);
        assert.equal(
          await page.evaluate('location.href'),
          'velko://app/index.html',
          `still on the app page after trying ${target}`,
        );
        assert.equal((await shell.invoke('app_info', undefined, 5000)).ok, true, `the bridge answers after trying ${target}`);
      }

      const frame = await page.evaluate<{ qt: string; bridge: string }>(`(async () => {
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      await new Promise((r) => setTimeout(r, 200));
      const result = { qt: typeof frame.contentWindow.qt, bridge: typeof frame.contentWindow.__velko };
      frame.remove();
      return result;
    })()`);
      assert.deepEqual(
        frame,
        { qt: 'undefined', bridge: 'undefined' },
        'a subframe has neither the channel transport nor the bridge',
      );

      // A second channel client on the page's transport, without the launch key.
      // It takes the transport over, so the page is reloaded afterwards.
      const wrongKey = await page.evaluate(
        `new Promise((resolve) => {
      new QWebChannel(qt.webChannelTransport, (ch) => {
        ch.objects.velko.answered.connect((id, ok, text) => { if (id === 7) resolve([ok, text]); });
        ch.objects.velko.invoke('not-the-key', 7, 'set_close_to_tray', { enabled: false });
      });
    })`,
        { timeoutMs: 10_000 },
      );
      assert.deepEqual(wrongKey, [false, 'Command set_close_to_tray refused: the request did not come from the app']);
      await page.evaluate('location.reload(); true');
      page = await shell.waitForPage();
      assert.deepEqual(await shell.invoke('app_info'), { ok: true, value: { version: '0.19.2', os: 'linux', arch: 'x86_64' } });
    },
  );

  suite.test('idle_seconds counts from the last X input', async () => {
    const shell = suite.shell;
    // Let the X server see no input for a little over two seconds.
    await suite.world.x11.xdotool('mousemove', '5', '5');
    await sleep(2300);
    const quiet = await shell.invokeOk<number>('idle_seconds');
    assert.ok(Number.isInteger(quiet), `an integer, got ${JSON.stringify(quiet)}`);
    assert.ok(quiet >= 2 && quiet < 60, `about two seconds idle, got ${quiet}`);
    // A Shift press through XTEST: real input, harmless for the page.
    await suite.world.x11.xdotool('key', 'shift');
    const afterKey = await shell.invokeOk<number>('idle_seconds');
    assert.ok(afterKey <= 1, `idle right after a key press, got ${afterKey}`);
  });

  suite.test('a second start hands over: exits 0, opens no window, the page hears "second-instance" once', async () => {
    const shell = suite.shell;
    const page = await shell.page();
    await page.evaluate(
      `window.__secondStarts = []; window.__velko.listen('second-instance', (p) => window.__secondStarts.push(p)); true`,
    );
    const { code, windowsSeen } = await secondStart(suite);
    assert.equal(code, 0, 'the second process exits with code 0');
    assert.equal(windowsSeen, 0, 'the second process never shows a window');
    await page.waitForExpression('window.__secondStarts.length >= 1', 10_000, 'the "second-instance" event');
    await sleep(1000); // a duplicate would arrive within this time
    assert.deepEqual(await page.evaluate('window.__secondStarts'), [null]);
    assert.equal((await suite.world.x11.windowsNamed('^Velko$')).length, 1, 'still one Velko window on the screen');
  });

  suite.test(
    'close with close-to-tray on hides the window; the tray icon and a second start bring it back, also from minimized',
    async () => {
      const shell = suite.shell;
      const tray = suite.world.tray!;
      const item = await tray.waitForItem();

      await shell.fire('window:close');
      await waitHidden(shell);
      await sleep(500);
      assert.ok(shell.proc.running, 'the process keeps running');

      await tray.activate(item); // a primary click on the tray icon
      await visibleMainWindow(shell);

      await shell.fire('window:close');
      await waitHidden(shell);
      assert.equal((await secondStart(suite)).code, 0);
      await visibleMainWindow(shell);

      // A minimized window is restored by a second start too.
      await shell.fire('window:minimize');
      await waitHidden(shell);
      assert.equal((await secondStart(suite)).code, 0);
      const win = await visibleMainWindow(shell);
      assert.ok(!(await suite.world.x11.netWmState(win)).includes('_NET_WM_STATE_HIDDEN'), 'no longer minimized');
      // The page survived hiding: the bridge still answers.
      assert.equal((await shell.invoke('app_info')).ok, true);
    },
  );

  suite.test('with close-to-tray switched off, close ends the process with code 0', async () => {
    const shell = suite.shell;
    // The refused call of the bridge test must have left the flag on; only this switches it.
    assert.deepEqual(await shell.invoke('set_close_to_tray', { enabled: false }), { ok: true, value: null });
    await shell.fire('window:close');
    const exit = await shell.waitForExit(15_000);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});

describe('shell: tray icon and menu', { skip: notBuilt }, () => {
  const suite = new Suite({ trayWatcher: true, label: 'tray' });

  suite.test('registers with the tray host, tooltip "Velko", menu "Open Velko" / separator / "Quit Velko"', async () => {
    const shell = await suite.start();
    const tray = suite.world.tray!;
    const item = await tray.waitForItem();
    assert.equal((await tray.items()).length, 1, 'one tray item');

    const props = await tray.props(item);
    // ToolTip is (icon name, icon pixmaps, title, text); hosts show title and text.
    const [, , tipTitle, tipText] = props.ToolTip as [string, unknown, string, string];
    assert.equal([tipTitle, tipText].filter(Boolean).join(' '), 'Velko', `tooltip ${JSON.stringify(props.ToolTip)}`);
    assert.equal(props.Status, 'Active');
    assert.ok(props.IconName || (Array.isArray(props.IconPixmap) && props.IconPixmap.length > 0), 'the icon has an image');

    const menu = await tray.layout(item);
    assert.deepEqual(visibleEntries(menu), ['Open Velko', 'separator', 'Quit Velko']);
    for (const label of ['Open Velko', 'Quit Velko']) {
      assert.notEqual(findEntry(menu, label)!.props.enabled, false, `${label} is enabled`);
    }

    // "Open Velko" brings a hidden window back.
    await shell.fire('window:close');
    await waitHidden(shell);
    await tray.click(item, findEntry(menu, 'Open Velko')!.id);
    await visibleMainWindow(shell);
  });

  suite.test('"Quit Velko" ends the process with code 0 while close-to-tray is on', async () => {
    const shell = suite.shell;
    const tray = suite.world.tray!;
    const item = await tray.waitForItem();
    const menu = await tray.layout(item);
    await tray.click(item, findEntry(menu, 'Quit Velko')!.id);
    const exit = await shell.waitForExit(15_000);
    assert.deepEqual(exit, { code: 0, signal: null });
  });

  suite.test(
    'quit from the tray while hidden: the state is saved hidden, and the next start still shows the window',
    async () => {
      const shell = await suite.start();
      const tray = suite.world.tray!;
      await shell.fire('window:close');
      await waitHidden(shell);
      const item = await tray.waitForItem();
      await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
      assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
      const saved = JSON.parse(await readFile(join(suite.world.dirs.config, APP_ID, '.window-state.json'), 'utf8'));
      assert.equal(saved.main.visible, false);

      await visibleMainWindow(await suite.start());
    },
  );
});

describe('shell: window state and no tray host', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'state' });
  const moved: Geometry = { x: 70, y: 50, width: 1100, height: 700 };
  const stateDir = () => join(suite.world.dirs.config, APP_ID);
  const stateFile = () => join(stateDir(), '.window-state.json');

  /** Quits the current shell the way a user does with close-to-tray off. */
  async function quit(shell: Shell): Promise<void> {
    await shell.invokeOk('set_close_to_tray', { enabled: false });
    await shell.fire('window:close');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
  }

  async function geometryBecomes(win: string, want: (g: Geometry) => boolean, what: string): Promise<Geometry> {
    const x11 = suite.world.x11;
    return waitUntil(
      async () => {
        const g = await x11.geometry(win);
        return want(g) ? g : false;
      },
      { timeoutMs: 5000, what },
    ).catch(async (e) => {
      const saved = await readFile(stateFile(), 'utf8').catch(() => '(none)');
      throw new Error(`${(e as Error).message}; got ${JSON.stringify(await x11.geometry(win))}; saved ${saved}`);
    });
  }

  const isMoved = (g: Geometry) =>
    g.width === moved.width && g.height === moved.height && near(g.x, moved.x, 2) && near(g.y, moved.y, 2);
  const fillsScreen = (g: Geometry) => g.x === 0 && g.y === 0 && g.width === SCREEN.width && g.height === SCREEN.height;

  suite.test(
    'a moved and resized window is saved on quit (six properties, atomically) and restored on the next start',
    async () => {
      const shell = await suite.start();
      const x11 = suite.world.x11;
      const win = await visibleMainWindow(shell);
      await x11.xdotool('windowsize', win, String(moved.width), String(moved.height));
      await x11.xdotool('windowmove', win, String(moved.x), String(moved.y));
      await geometryBecomes(win, isMoved, `the window at ${JSON.stringify(moved)}`);
      await sleep(300); // let the shell see the last configure event
      await quit(shell);

      const saved = JSON.parse(await readFile(stateFile(), 'utf8'));
      assert.deepEqual(saved.main, {
        x: moved.x,
        y: moved.y,
        width: moved.width,
        height: moved.height,
        maximized: false,
        visible: true,
        decorations: false,
        fullscreen: false,
      });
      // Written atomically: no temporary file is left beside it.
      assert.deepEqual(
        (await readdir(stateDir())).filter((f) => f !== '.window-state.json'),
        [],
      );

      const again = await suite.start();
      await geometryBecomes(await visibleMainWindow(again), isMoved, `the restored geometry ${JSON.stringify(moved)}`);
    },
  );

  suite.test('a maximized window starts maximized and restores to its saved normal size', async () => {
    const shell = suite.shell;
    await shell.invokeOk('window:toggle_maximize', {});
    await geometryBecomes(await visibleMainWindow(shell), fillsScreen, 'the maximized window');
    await sleep(300);
    await quit(shell);
    assert.equal(JSON.parse(await readFile(stateFile(), 'utf8')).main.maximized, true);

    const again = await suite.start();
    const win = await visibleMainWindow(again);
    await geometryBecomes(win, fillsScreen, 'the window to start maximized');
    assert.equal(await again.invokeOk('window:is_maximized', {}), true);
    await again.invokeOk('window:toggle_maximize', {});
    await geometryBecomes(win, isMoved, `the normal geometry ${JSON.stringify(moved)} after un-maximizing`);
  });

  suite.test('a saved position off every screen is brought back onto the screen', async () => {
    await quit(suite.shell);
    const saved = JSON.parse(await readFile(stateFile(), 'utf8'));
    saved.main = { ...saved.main, x: 4200, y: -2600, maximized: false };
    await writeFile(stateFile(), JSON.stringify(saved));

    const again = await suite.start();
    const win = await visibleMainWindow(again);
    const g = await geometryBecomes(
      win,
      (r) => r.x >= 0 && r.y >= 0 && r.x + r.width <= SCREEN.width && r.y + r.height <= SCREEN.height,
      'the window to lie on the screen',
    );
    assert.ok(g.width >= 940 && g.height >= 560, `at least the minimum size, got ${JSON.stringify(g)}`);
  });

  suite.test('a fullscreen window starts fullscreen and leaves it for its normal geometry', async () => {
    const shell = suite.shell;
    const normal = await suite.world.x11.geometry(await visibleMainWindow(shell));
    await shell.invokeOk('window:set_fullscreen', { value: true });
    await geometryBecomes(await visibleMainWindow(shell), fillsScreen, 'the fullscreen window');
    await sleep(300);
    await quit(shell);
    assert.equal(JSON.parse(await readFile(stateFile(), 'utf8')).main.fullscreen, true);

    const again = await suite.start();
    const win = await visibleMainWindow(again);
    await geometryBecomes(win, fillsScreen, 'the window to start fullscreen');
    assert.equal(await again.invokeOk('window:is_fullscreen', {}), true);
    await again.invokeOk('window:set_fullscreen', { value: false });
    await geometryBecomes(
      win,
      (g) => g.width === normal.width && g.height === normal.height,
      `the normal size ${normal.width} x ${normal.height} after leaving fullscreen`,
    );
  });

  suite.test('with no tray host, close quits even while close-to-tray is on', async () => {
    const shell = suite.shell;
    assert.ok(shell.proc.running);
    // close-to-tray is on at start; without a tray the window could never come back.
    await shell.fire('window:close');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
  });
});

describe("shell: the terminal's Ctrl+C and hang-up quit as the tray's Quit does", { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'signals' });
  const stateFile = () => join(suite.world.dirs.config, APP_ID, '.window-state.json');

  // Sent to the whole process group, as a terminal sends them to its foreground job.
  const requests: [string, NodeJS.Signals, Geometry][] = [
    ['Ctrl+C (SIGINT)', 'SIGINT', { x: 60, y: 40, width: 1000, height: 640 }],
    ['the terminal closed (SIGHUP)', 'SIGHUP', { x: 90, y: 70, width: 1040, height: 660 }],
  ];
  for (const [how, signal, moved] of requests) {
    suite.test(`${how}: the shell ends with code 0 and the moved window's place is saved`, async () => {
      const shell = await suite.start();
      const x11 = suite.world.x11;
      const win = await visibleMainWindow(shell);
      await x11.xdotool('windowsize', win, String(moved.width), String(moved.height));
      await x11.xdotool('windowmove', win, String(moved.x), String(moved.y));
      // Once the page has it, the shell has seen the last move; the signal comes
      // before the shell's own delayed save of the change.
      await (
        await shell.page()
      ).waitForExpression(
        `window.screenX === ${moved.x} && window.screenY === ${moved.y} && window.outerWidth === ${moved.width}`,
        5000,
        `the window at ${JSON.stringify(moved)} as the shell sees it`,
      );
      process.kill(-shell.pid, signal);
      assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
      const saved = JSON.parse(await readFile(stateFile(), 'utf8')).main;
      assert.deepEqual({ x: saved.x, y: saved.y, width: saved.width, height: saved.height }, moved);
    });
  }

  suite.test('started under nohup, a hang-up to the shell leaves it running; Ctrl+C still quits', async () => {
    const shell = await suite.launch({ binary: 'nohup', args: [shellBinary()] });
    await shell.waitForPage();
    // To the shell alone: the engine's helper processes put the hang-up back to
    // its default for themselves, so one sent to the group ends the page's.
    process.kill(shell.pid, 'SIGHUP');
    await sleep(1500);
    if (shell.proc.exitInfo)
      assert.fail(`the shell ended on a hang-up it was told to ignore (${describeExit(shell.proc.exitInfo)})`);
    assert.equal((await shell.invoke('app_info')).ok, true);
    process.kill(-shell.pid, 'SIGINT');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
  });
});

describe('shell: a hostile script: clipboard, popups, links, navigations, zoom and menus', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'hostile' });
  /** Every address handed to the system browser, one a line (a stand-in xdg-open writes it). */
  const launches = () => join(suite.world.dirs.root, 'browser-launches.txt');
  const launched = async () => (await readFile(launches(), 'utf8').catch(() => '')).split('\n').filter(Boolean);

  async function startWithFakeBrowser(): Promise<Shell> {
    const world = await suite.ready();
    const bin = join(world.dirs.root, 'fake-bin');
    await mkdir(bin, { recursive: true });
    await writeFile(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${launches()}'\n`);
    await chmod(join(bin, 'xdg-open'), 0o755);
    return suite.start({ env: { PATH: `${bin}:${world.env.PATH}` } });
  }

  /** Frames the page draws in a second: a frozen page draws none. */
  const framesInASecond = `new Promise((res) => {
    let n = 0; const start = performance.now();
    const tick = () => { n++; if (performance.now() - start < 1000) requestAnimationFrame(tick); else res(n); };
    requestAnimationFrame(tick);
  })`;

  suite.test(
    "no script reads or writes the clipboard on its own; a copy in the user's click and the user's paste work",
    async () => {
      const shell = await startWithFakeBrowser();
      const page = await shell.page();
      const unprompted = await page.evaluate<Record<string, string>>(`(async () => {
      const settle = (p) => p.then(() => 'allowed', (e) => 'refused');
      return {
        writeText: await settle(navigator.clipboard.writeText('planted')),
        readText: await settle(navigator.clipboard.readText()),
        execCopy: String(document.execCommand('copy')),
        execPaste: String(document.execCommand('paste')),
      };
    })()`);
      assert.deepEqual(unprompted, { writeText: 'refused', readText: 'refused', execCopy: 'false', execPaste: 'false' });

      // A copy while handling the user's gesture (what the page's copy helper
      // does) works, and the user's own Ctrl+V pastes it.
      await page.evaluate(`(() => {
      const t = document.createElement('textarea');
      t.id = 'paste-probe';
      t.style.cssText = 'position:fixed;left:300px;top:400px;width:200px;height:60px;z-index:99999';
      document.body.appendChild(t);
      return true;
    })()`);
      const copied = await page.evaluate<boolean>(
        `(() => {
      const field = document.createElement('textarea');
      field.value = 'copied-by-the-app';
      document.body.appendChild(field);
      field.select();
      const ok = document.execCommand('copy');
      field.remove();
      return ok;
    })()`,
        { userGesture: true },
      );
      assert.equal(copied, true, "a copy while handling the user's gesture works");
      const win = await visibleMainWindow(shell);
      const g = await suite.world.x11.geometry(win);
      await suite.world.x11.xdotool('mousemove', String(g.x + 400), String(g.y + 430), 'click', '1');
      await suite.world.x11.xdotool('key', 'ctrl+v');
      await page.waitForExpression(
        `document.getElementById('paste-probe').value === 'copied-by-the-app'`,
        5000,
        "the user's paste",
      );

      // A picture goes through the shell; the user's paste brings it back as a PNG file.
      const png = await page.evaluate<string>(`new Promise((resolve) => {
      const c = document.createElement('canvas');
      c.width = 5; c.height = 3;
      const g = c.getContext('2d'); g.fillStyle = '#ff5e3a'; g.fillRect(0, 0, 5, 3);
      resolve(c.toDataURL('image/png').split(',')[1]);
    })`);
      assert.deepEqual(await shell.invoke('clipboard_write_image', { png }), ok(null));
      await page.evaluate(`window.__pasted = null; document.getElementById('paste-probe').addEventListener('paste', (e) => {
      const f = e.clipboardData.files[0];
      if (!f) { window.__pasted = 'no file'; return; }
      createImageBitmap(f).then((b) => { window.__pasted = f.type + ' ' + b.width + 'x' + b.height; });
    }, { once: true }); true`);
      await suite.world.x11.xdotool('key', 'ctrl+v');
      assert.equal(await page.waitForExpression('window.__pasted', 5000, 'the pasted picture'), 'image/png 5x3');
    },
  );

  suite.test(
    'popups: non-web ones are refused at once with no page kept; only a user-initiated web link reaches the browser, once per burst',
    async () => {
      const shell = suite.shell;
      const page = await shell.page();
      const flood = (target: string, userGesture: boolean) =>
        page.evaluate<{ ms: number; opened: number }>(
          `(() => {
        const t = performance.now();
        let opened = 0;
        for (let i = 0; i < 300; i++) if (window.open(${JSON.stringify(target)} + (${JSON.stringify(target)}.startsWith('http') ? i : ''))) opened++;
        return { ms: performance.now() - t, opened };
      })()`,
          { userGesture, timeoutMs: 20_000 },
        );
      const stillResponsive = async (after: string) => {
        const frames = await page.evaluate<number>(framesInASecond, { timeoutMs: 10_000 });
        assert.ok(frames >= 5, `the page keeps drawing after ${after} (${frames} frames in a second)`);
        const pages = (await page.send('Target.getTargets', {})).targetInfos.filter((t: { type: string }) => t.type === 'page');
        assert.equal(pages.length, 1, `no hidden pages are kept after ${after}`);
        assert.equal((await shell.invoke('app_info', undefined, 5000)).ok, true);
      };

      // Without the user's gesture nothing opens, and nothing is made. (The
      // previous test's real click leaves a few seconds of user activation.)
      await page.waitForExpression('!navigator.userActivation.isActive', 10_000, "the last click's activation to lapse");
      for (const target of ['about:blank', 'https://example.org/unprompted-']) {
        const r = await flood(target, false);
        assert.equal(r.opened, 0, `window.open(${target}) answers null`);
        assert.ok(r.ms < 3000, `300 refused popups took ${Math.round(r.ms)} ms`);
        await stillResponsive(`300 × ${target}`);
      }
      // Within one gesture: a non-web popup is refused at once, and a burst of
      // web links starts the browser once.
      await flood('about:blank', true);
      await stillResponsive('300 × about:blank in a gesture');
      await flood('https://example.org/clicked-', true);
      await stillResponsive('300 web links in a gesture');
      await sleep(1500);
      assert.deepEqual(await launched(), ['https://example.org/clicked-0']);
      assert.equal((await shell.invoke('app_info')).ok, true);
    },
  );

  suite.test('same-origin navigations the app cannot serve leave the page on its index; Ctrl+R and F5 reload it', async () => {
    const shell = suite.shell;
    let page = await shell.page();
    const attempts = [
      `location.href = '/no-such-path'`,
      `location.href = 'velko://app/icon.svg'`,
      `(() => { const f = document.createElement('form'); f.method = 'POST'; f.action = 'velko://app/index.html';
         const i = document.createElement('input'); i.name = 'x'; i.value = '1'; f.appendChild(i); document.body.appendChild(f); f.submit(); })()`,
    ];
    for (const attempt of attempts) {
      await page.evaluate(`window.__stillHere = true; ${attempt}; true`);
      await sleep(500);
      assert.equal(await page.evaluate('location.href'), 'velko://app/index.html', `still on the index after ${attempt}`);
      assert.equal(await page.evaluate('window.__stillHere === true'), true, `the page was not replaced by ${attempt}`);
      assert.equal((await shell.invoke('app_info', undefined, 5000)).ok, true);
    }

    const win = await visibleMainWindow(shell);
    for (const keys of ['ctrl+r', 'F5']) {
      await page.evaluate('window.__beforeReload = true');
      await suite.world.x11.xdotool('windowactivate', '--sync', win);
      await suite.world.x11.xdotool('key', '--window', win, keys);
      await waitUntil(async () => (await shell.page()).evaluate('window.__beforeReload !== true').catch(() => false), {
        timeoutMs: 10_000,
        what: `${keys} to reload the page`,
      });
      page = await shell.waitForPage();
    }
  });

  suite.test('Ctrl + wheel does not zoom the web view; a right-click shows the edit menu in a text field only', async () => {
    const shell = suite.shell;
    const page = await shell.page();
    const x11 = suite.world.x11;
    const win = await visibleMainWindow(shell);
    const g = await x11.geometry(win);
    const before = await page.evaluate<number[]>('[window.devicePixelRatio, window.innerWidth]');
    await x11.xdotool('mousemove', String(g.x + 640), String(g.y + 400));
    await x11.xdotool('keydown', 'ctrl', 'click', '4', 'click', '4', 'click', '4', 'keyup', 'ctrl');
    await sleep(800);
    assert.deepEqual(await page.evaluate('[window.devicePixelRatio, window.innerWidth]'), before, 'no zoom');

    const menus = async () => (await shell.visibleWindows()).filter((w) => w !== win);
    // Outside text entry: the page-wide rule, no menu.
    await x11.xdotool('mousemove', String(g.x + 640), String(g.y + 400), 'click', '3');
    await sleep(700);
    assert.deepEqual(await menus(), [], 'no menu outside a text field');
    await page.evaluate(`(() => {
      const t = document.createElement('textarea');
      t.id = 'menu-probe';
      t.style.cssText = 'position:fixed;left:300px;top:500px;width:200px;height:60px;z-index:99999';
      document.body.appendChild(t);
      return true;
    })()`);
    await x11.xdotool('mousemove', String(g.x + 400), String(g.y + 530), 'click', '3');
    await waitUntil(async () => (await menus()).length === 1, { timeoutMs: 5000, what: 'the edit menu over the text field' });
    await x11.xdotool('key', 'Escape');
    await waitUntil(async () => (await menus()).length === 0, { timeoutMs: 5000, what: 'the edit menu to close' });
  });
});

describe('shell: concurrent starts', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'concurrent' });

  suite.test(
    'six starts at once: one runs, every other hands over and ends with code 0',
    async () => {
      await suite.ready();
      const starts = await Promise.all(
        Array.from({ length: 6 }, (_, i) => suite.launch({ debugging: false, name: `velko (start ${i})` })),
      );
      await waitUntil(async () => starts.filter((s) => s.proc.running).length <= 1, {
        timeoutMs: 60_000,
        intervalMs: 200,
        what: 'all but one start to end',
      });
      const ended = starts.filter((s) => !s.proc.running).map((s) => s.proc.exitInfo);
      assert.equal(ended.length, 5);
      for (const e of ended) assert.deepEqual(e, { code: 0, signal: null }, starts.map((s) => s.describe()).join('\n'));
      const primary = starts.find((s) => s.proc.running)!;
      await waitUntil(() => primary.mainWindow(true), { timeoutMs: 30_000, what: "the running start's window" });
    },
    90_000,
  );

  suite.test(
    'starts queued behind one that waits on a slow running instance all hand over; none fails on the lock',
    async () => {
      for (const s of suite.shells) await s.stop();
      // A running instance that accepts the hand-over but is too busy to
      // acknowledge it (still building its window): each start waits its 3 s.
      const path = join(suite.world.dirs.runtime, `${APP_ID}-${process.getuid!()}.sock`);
      await rm(path, { force: true }); // left by the stopped instance
      const peers: net.Socket[] = [];
      const silent = net.createServer((peer) => {
        peers.push(peer);
        peer.resume(); // reads the hand-over, never answers
      });
      await new Promise<void>((resolve) => silent.listen(path, resolve));
      try {
        const starts = await Promise.all(
          Array.from({ length: 4 }, (_, i) => suite.launch({ debugging: false, name: `velko (queued start ${i})` })),
        );
        const exits = await Promise.all(starts.map((s) => s.waitForExit(40_000)));
        assert.deepEqual(
          exits,
          starts.map(() => ({ code: 0, signal: null })),
          starts.map((s) => s.describe()).join('\n'),
        );
      } finally {
        for (const peer of peers) peer.destroy();
        await new Promise((resolve) => silent.close(resolve));
      }
    },
    90_000,
  );
});

describe('shell: start-up faults', { skip: notBuilt }, () => {
  it('a start that cannot open its window ends with "error while running Velko" and code 101', { timeout: 30_000 }, async () => {
    const home = await mkdtemp(join(tmpdir(), 'velko-nodisplay-'));
    try {
      const r = await run(shellBinary(), [], {
        env: { PATH: process.env.PATH, HOME: home, XDG_RUNTIME_DIR: home, QT_QPA_PLATFORM: 'xcb' },
        timeoutMs: 20_000,
      });
      assert.equal(r.code, 101, r.stderr);
      assert.match(r.stderr, /^error while running Velko: .*no Qt platform plugin could be initialized/m);
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  });
});

/** Secure-storage calls through the page, with the answer as settled. */
function secure(shell: Shell, timeoutMs = 10_000) {
  return {
    get: (key: unknown) => shell.invoke<string | null>('secure_get', { key }, timeoutMs),
    set: (key: unknown, value: unknown) => shell.invoke<null>('secure_set', { key, value }, timeoutMs),
    del: (key: unknown) => shell.invoke<null>('secure_delete', { key }, timeoutMs),
  };
}

const ok = <T>(value: T) => ({ ok: true, value });
const refused = (error: string) => ({ ok: false, error, errorType: 'string' });

describe("shell: the first screen's text font", { skip: notBuilt }, () => {
  const suite = new Suite({ keyring: true, label: 'first-font' });

  suite.test('is asked for once, by the document, before the entry script runs', async () => {
    // The scheme handler logs each file it serves, on the wall clock, under this category.
    const shell = await suite.launch({ env: { QT_LOGGING_RULES: 'velko.startup.info=true' } });
    const page = await shell.waitForPage();
    await page.waitForExpression(`!!document.querySelector('[elementtiming="signin-heading"]')`, 30_000, 'the sign-in form');
    const seen = await page.evaluate<{
      preload: string | null;
      entryRanAt: number;
      family: string;
    }>(`document.fonts.ready.then(() => ({
      preload: document.querySelector('link[rel="preload"][as="font"]')?.getAttribute('href') ?? null,
      entryRanAt: performance.timeOrigin + performance.getEntriesByName('js-start')[0].startTime,
      family: getComputedStyle(document.querySelector('[elementtiming="signin-heading"]')).fontFamily,
    }))`);
    const served = [...shell.proc.stderrTail.matchAll(/^velko\.startup: (\d+) request (\S+) /gm)].map((m) => ({
      at: Number(m[1]),
      path: m[2],
    }));
    const font = served.filter((r) => /^\/assets\/inter-latin-wght-normal-[^/]+\.woff2$/.test(r.path));
    assert.match(seen.family, /^"?Inter Variable"?,/, 'the form is set in the page font');
    assert.equal(
      font.length,
      1,
      `the font is fetched once (the preload and the style sheet share the request): ${JSON.stringify(served)}`,
    );
    assert.equal(seen.preload, font[0].path, 'the document names the file the style sheet uses');
    assert.ok(
      font[0].at <= seen.entryRanAt,
      `asked for at ${font[0].at}, before the entry script ran at ${Math.round(seen.entryRanAt)} (not at the form's first layout)`,
    );
  });
});

describe('shell: secure storage on an unlocked keyring', { skip: notBuilt }, () => {
  const suite = new Suite({ keyring: true, label: 'keyring' });
  const key = 'refresh_token:http___127.0.0.1_8080';
  const secret = 'rt-Ünïcode-☃-0123456789';

  const keyringItems = () => suite.world.keyringItems();

  /** Every file under the world's folders (profile, config) that contains `text`. */
  async function filesContaining(text: string): Promise<string[]> {
    const hits: string[] = [];
    const walk = async (dir: string): Promise<void> => {
      for (const e of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
        const p = join(dir, e.name);
        if (e.isDirectory()) await walk(p);
        else if (e.isFile() && (await stat(p)).size < 64 * 1024 * 1024) {
          const buf = await readFile(p).catch(() => Buffer.alloc(0));
          if (buf.includes(Buffer.from(text, 'utf8')) || buf.includes(Buffer.from(text, 'utf16le'))) hits.push(p);
        }
      }
    };
    await walk(suite.world.dirs.root);
    return hits;
  }

  suite.test('set, get, overwrite, delete, get null, delete again; the secret lives in the keyring only', async () => {
    const shell = await suite.start();
    const s = secure(shell);
    assert.deepEqual(await s.get(key), ok(null), 'never written');
    assert.deepEqual(await s.del(key), ok(null), 'deleting what is not there is fine');
    assert.deepEqual(await s.set(key, 'first'), ok(null));
    assert.deepEqual(await s.get(key), ok('first'));
    assert.deepEqual(await s.set(key, secret), ok(null));
    assert.deepEqual(await s.get(key), ok(secret));

    const items = (await keyringItems()).filter((i) => Object.values(i.attributes).includes(key));
    assert.equal(items.length, 1, `one keyring entry for the key: ${JSON.stringify(await keyringItems())}`);
    assert.ok(
      Object.values(items[0].attributes).includes(APP_ID),
      `the entry names the application: ${JSON.stringify(items[0])}`,
    );
    assert.deepEqual(await filesContaining(secret), [], 'no file holds the secret in clear');

    assert.deepEqual(await s.del(key), ok(null));
    assert.deepEqual(await s.get(key), ok(null));
    assert.deepEqual(await s.del(key), ok(null));
    assert.equal((await keyringItems()).filter((i) => Object.values(i.attributes).includes(key)).length, 0);
  });

  suite.test('keys and values are checked: namespaces, byte limits, argument types', async () => {
    const s = secure(suite.shell);
    const allowed = [
      'refresh_token', // a namespace alone, without a colon
      'e2e:',
      'e2e:anon',
      'server_url_token:x',
      'e2e:' + 'a'.repeat(196), // exactly 200 bytes
      'e2e:' + 'é'.repeat(98), // 200 bytes in two-byte characters
    ];
    for (const k of allowed) {
      assert.deepEqual(await s.set(k, 'v'), ok(null), `allowed key ${k.slice(0, 24)}… (${Buffer.byteLength(k)} bytes)`);
      assert.deepEqual(await s.get(k), ok('v'));
      assert.deepEqual(await s.del(k), ok(null));
    }
    const refusedKeys = [
      'Refresh_token:x', // namespaces compare case-sensitively
      'E2E:x',
      'token:x',
      'refresh_tokens:x',
      '',
      ':e2e',
      'e2e:' + 'a'.repeat(197), // 201 bytes
      'e2e:' + 'é'.repeat(98) + 'a', // 201 bytes
    ];
    for (const k of refusedKeys) {
      for (const r of [await s.set(k, 'v'), await s.get(k), await s.del(k)]) {
        assert.deepEqual(r, refused('key not allowed'), `key ${JSON.stringify(k.slice(0, 24))} (${Buffer.byteLength(k)} bytes)`);
      }
    }
    // Values: 4096 bytes pass, 4097 do not; the value is checked before the key.
    const big = 'x'.repeat(4094) + 'é'; // 4096 bytes
    assert.deepEqual(await s.set('e2e:big', big), ok(null));
    assert.deepEqual(await s.get('e2e:big'), ok(big));
    assert.deepEqual(await s.set('e2e:big', big + 'x'), refused('value too large'));
    assert.deepEqual(await s.get('e2e:big'), ok(big), 'a refused write changes nothing');
    assert.deepEqual(await s.set('nope:x', big + 'x'), refused('value too large'));
    await s.del('e2e:big');

    // Argument decoding, before any body runs.
    const r1 = await s.get(42);
    assert.equal(r1.ok, false);
    assert.match(String(!r1.ok && r1.error), /^invalid args `key` for command `secure_get`: ./);
    assert.deepEqual(
      await suite.shell.invoke('secure_set', { key: 'e2e:x' }),
      refused('invalid args `value` for command `secure_set`: command secure_set missing required key value'),
    );
    assert.deepEqual(await s.get('e2e:x'), ok(null));

    // What the Secret Service would keep changed (cut at a NUL, a lone
    // surrogate turned into "?") is refused, never stored changed.
    assert.deepEqual(await s.set('e2e:nul', 'kept'), ok(null));
    for (const value of ['abc\u0000def', 'x\ud800', '\udfffx']) {
      assert.deepEqual(
        await s.set('e2e:nul', value),
        refused('value not allowed: it contains a NUL character or a lone surrogate'),
        `value ${JSON.stringify(value)}`,
      );
      assert.deepEqual(await s.get('e2e:nul'), ok('kept'));
    }
    for (const k of ['e2e:a\u0000b', 'e2e:a\ud800']) {
      assert.deepEqual(await s.set(k, 'v'), refused('key not allowed'), `key ${JSON.stringify(k)}`);
    }
    assert.deepEqual(await s.set('e2e:nul', 'a☃\ud83d\ude00'), ok(null), 'a surrogate pair is fine');
    assert.deepEqual(await s.get('e2e:nul'), ok('a☃\ud83d\ude00'));
    await s.del('e2e:nul');
  });

  suite.test('a stored secret survives a restart of the shell', async () => {
    const first = suite.shell;
    assert.deepEqual(await secure(first).set('e2e:42', '{"k":1}'), ok(null));
    await first.invokeOk('set_close_to_tray', { enabled: false });
    await first.fire('window:close');
    assert.deepEqual(await first.waitForExit(15_000), { code: 0, signal: null });
    const second = await suite.start();
    assert.deepEqual(await secure(second).get('e2e:42'), ok('{"k":1}'));
  });
});

describe('shell: secure storage on a locked keyring', { skip: notBuilt }, () => {
  const suite = new Suite({ keyring: true, label: 'lockedkeyring' });
  // The stored sign-in the page reads at start: its server when none was chosen
  // (SHIPPED_DEFAULT_SERVER, web/src/api/address.ts).
  const key = 'refresh_token:https:__chat.quenlark.dev';
  const lockedText = 'Platform secure storage failure: the keyring that holds it is locked';

  suite.test('a stored secret is reported locked, never missing, and a delete that cannot reach it fails', async () => {
    const shell = await suite.start();
    const s = secure(shell);
    assert.deepEqual(await s.set(key, 'kept'), ok(null));
    await suite.world.lockKeyring(); // no unlock prompt can show here
    assert.deepEqual(await s.get(key), refused(lockedText), 'read');
    assert.deepEqual(await s.del(key), refused(lockedText), 'delete');
    assert.deepEqual(await s.get('e2e:never-written'), ok(null), 'a key with no entry is still missing');
    const kept = (await suite.world.keyringItems()).filter((i) => Object.values(i.attributes).includes(key));
    assert.equal(kept.length, 1, 'the entry is still in the keyring');
  });

  suite.test('a restart shows the sign-in screen with the reason, not as if nobody had signed in', async () => {
    const shell = suite.shell;
    await shell.invokeOk('set_close_to_tray', { enabled: false });
    await shell.fire('window:close');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
    const page = await (await suite.start()).page();
    const alert = await page.waitForExpression<string>(
      `!!document.getElementById('signin-heading') && document.querySelector('[role="alert"]')?.textContent`,
      20_000,
      'the sign-in screen with an error',
    );
    assert.equal(alert, lockedText);
  });
});

describe('shell: secure storage when the keyring is slow at quit', { skip: notBuilt }, () => {
  const suite = new Suite({ keyring: true, label: 'slowkeyring' });

  /**
   * With the keyring stopped, starts a read (it waits on the bus) and a write
   * queued behind it, without waiting for either; the page keeps their answers.
   */
  async function writeBehindAWaitingRead(shell: Shell, key: string, value: string): Promise<void> {
    suite.world.pauseKeyring(true);
    await (
      await shell.page()
    ).evaluate(`(() => {
      window.__storeAnswers = [];
      const keep = (what) => (r) => window.__storeAnswers.push([what, r]);
      window.__velko.invoke('secure_get', { key: 'e2e:read-first' }).then(keep('read'), keep('read refused'));
      window.__velko.invoke('secure_set', { key: ${JSON.stringify(key)}, value: ${JSON.stringify(value)} }).then(keep('write'), keep('write refused'));
      return true;
    })()`);
  }

  // How the shell is told to end, and the key its last write goes to.
  const quits: [string, string, (shell: Shell) => Promise<void>][] = [
    [
      'the window closed without the tray',
      'e2e:closed',
      async (shell) => {
        await shell.invokeOk('set_close_to_tray', { enabled: false });
        await writeBehindAWaitingRead(shell, 'e2e:closed', 'saved while slow');
        await shell.fire('window:close');
      },
    ],
    [
      "the session's SIGTERM",
      'e2e:terminated',
      async (shell) => {
        await writeBehindAWaitingRead(shell, 'e2e:terminated', 'saved while slow');
        process.kill(shell.pid, 'SIGTERM');
      },
    ],
    [
      "Ctrl+C in the terminal (SIGINT to the shell's process group)",
      'e2e:interrupted',
      async (shell) => {
        await writeBehindAWaitingRead(shell, 'e2e:interrupted', 'saved while slow');
        process.kill(-shell.pid, 'SIGINT');
      },
    ],
    [
      'the terminal closed (SIGHUP to the group, and again while the shell waits, as its shell passes it on)',
      'e2e:hung-up',
      async (shell) => {
        await writeBehindAWaitingRead(shell, 'e2e:hung-up', 'saved while slow');
        process.kill(-shell.pid, 'SIGHUP');
        await sleep(500);
        process.kill(shell.pid, 'SIGHUP');
      },
    ],
  ];
  for (const [how, key, quit] of quits) {
    suite.test(`${how}: a write queued behind a late answer still lands before the shell ends`, async () => {
      const shell = await suite.start();
      await quit(shell);
      // The keyring answers a moment later, while the shell waits for it.
      await sleep(1000);
      suite.world.pauseKeyring(false);
      assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
      const next = await suite.start();
      try {
        assert.deepEqual(await secure(next).get(key), ok('saved while slow'));
      } finally {
        await next.stop(); // the next case starts its own
      }
    });
  }

  suite.test('a keyring that does not answer in time: the shell still ends, after a bounded wait', async () => {
    const shell = await suite.start();
    await writeBehindAWaitingRead(shell, 'e2e:never', 'not saved');
    process.kill(shell.pid, 'SIGTERM');
    try {
      assert.deepEqual(await shell.waitForExit(20_000), { code: 0, signal: null });
    } finally {
      suite.world.pauseKeyring(false);
    }
    assert.match(shell.proc.stderrTail, /secure storage: a write had not landed when the application quit/);
  });
});

describe('shell: secure storage with no Secret Service on the bus', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'nokeyring' });

  suite.test('each command answers the unreachable-store text and the window stays responsive', async () => {
    const shell = await suite.start();
    const s = secure(shell);
    const calls = [
      ['get', () => s.get('e2e:x')],
      ['set', () => s.set('e2e:x', 'v')],
      ['delete', () => s.del('e2e:x')],
    ] as const;
    for (const [what, call] of calls) {
      const r = await call().catch((e: Error) => {
        const state = shell.proc.exitInfo
          ? `the shell ended (${describeExit(shell.proc.exitInfo)})`
          : 'the shell is still running';
        throw new Error(`secure ${what} got no answer: ${e.message}; ${state}`);
      });
      assert.equal(r.ok, false, `${what} must fail without a store`);
      if (r.ok) continue;
      assert.equal(r.errorType, 'string');
      assert.match(String(r.error), /^Couldn't access platform secure storage: \S/, `${what}: ${String(r.error)}`);
    }
    // Bad keys are still refused as such, before the store is asked.
    assert.deepEqual(await s.get('nope'), refused('key not allowed'));
    assert.equal((await shell.invoke('app_info')).ok, true);
    // Nothing was written to a file instead.
    const files = await readdir(join(suite.world.dirs.config), { recursive: true }).catch(() => []);
    assert.ok(!files.some((f) => /keychain|secret|credential/i.test(String(f))), `no fallback file: ${files.join(', ')}`);
  });
});

describe('shell: no session bus at all', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'nobus' });

  /** The bus the display was given by a program that started one of its own, if any. */
  async function autolaunchedBus(): Promise<string | undefined> {
    const r = await run('xprop', ['-root', '_DBUS_SESSION_BUS_PID'], { env: suite.world.env, timeoutMs: 5000 });
    return /= \d+/.test(r.stdout) ? r.stdout.trim() : undefined;
  }

  suite.test('starts no bus of its own (nor a keyring or its prompt there): the store is unreachable at once', async () => {
    const world = await suite.ready();
    const runtime = join(world.dirs.root, 'runtime-without-bus');
    await mkdir(runtime, { mode: 0o700 });
    const shell = await suite.start({ env: { DBUS_SESSION_BUS_ADDRESS: undefined, XDG_RUNTIME_DIR: runtime } });
    const answer = await (
      await shell.page()
    ).evaluate<string>(
      `window.__velko.invoke('secure_set', { key: 'e2e:x', value: 'v' }).then(() => 'saved', (e) => String(e))`,
      { timeoutMs: 15_000 },
    );
    assert.match(answer, /^Couldn't access platform secure storage: \S/);
    assert.equal(await autolaunchedBus(), undefined, 'no session bus was started on the display');
    await shell.invokeOk('set_close_to_tray', { enabled: false });
    await shell.fire('window:close');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
    assert.equal(await autolaunchedBus(), undefined);
  });
});

describe('shell: secure storage with a Secret Service that never answers', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'silentkeyring' });

  suite.test('a store call left waiting holds neither the window nor the other commands', async () => {
    // Stands for a keyring waiting on an unlock prompt: it owns the name and never replies.
    await suite.ready();
    const silent = suite.world.adopt(
      new Managed('silent-secrets', '/usr/bin/python3', ['-u', SILENT_SECRETS], { env: suite.world.env }),
    );
    await silent.waitForLine(/"event": "ready"/, 10_000, 'stdout');
    const shell = await suite.start();
    const page = await shell.page();
    const r = await page.evaluate<{ pending: string; appInfoMs: number; frames: number; version: string }>(
      `(async () => {
      let pending = 'pending';
      window.__velko.invoke('secure_get', { key: 'e2e:x' }).then(() => { pending = 'answered'; }, () => { pending = 'refused'; });
      await new Promise((r) => setTimeout(r, 500));
      const t = performance.now();
      const info = await window.__velko.invoke('app_info');
      const appInfoMs = performance.now() - t;
      const frames = await new Promise((res) => {
        let n = 0;
        const start = performance.now();
        const tick = () => { n++; if (performance.now() - start < 1000) requestAnimationFrame(tick); else res(n); };
        requestAnimationFrame(tick);
      });
      return { pending, appInfoMs, frames, version: info.version };
    })()`,
      { timeoutMs: 20_000 },
    );
    assert.equal(r.pending, 'pending', 'the store call is still waiting');
    assert.equal(r.version, '0.19.2');
    assert.ok(r.appInfoMs < 1000, `app_info answered in ${Math.round(r.appInfoMs)} ms while the store call waits`);
    assert.ok(r.frames >= 5, `the page kept drawing (${r.frames} frames in a second)`);
  });

  suite.test("start-up does not wait on it: the sign-in screen comes with the store's error", async () => {
    const shell = suite.shell;
    await shell.invokeOk('set_close_to_tray', { enabled: false });
    await shell.fire('window:close');
    assert.deepEqual(await shell.waitForExit(15_000), { code: 0, signal: null });
    const started = Date.now();
    const page = await (await suite.start()).page();
    const alert = await page.waitForExpression<string>(
      `!!document.getElementById('signin-heading') && document.querySelector('[role="alert"]')?.textContent`,
      20_000,
      'the sign-in screen with an error',
    );
    assert.equal(alert, "The system's secret store did not answer. Sign in to continue.");
    assert.ok(Date.now() - started < 20_000, `the sign-in screen came after ${Date.now() - started} ms`);
  });
});

describe('shell: title bar under a window manager', { skip: notBuilt }, () => {
  const suite = new Suite({ label: 'titlebar' });

  /**
   * The page's title bar, if the embedded page has one with window buttons:
   * an empty spot of its drag region (CSS pixels) and the centre of the
   * "Maximize" button.
   */
  async function findBar(shell: Shell): Promise<{ spot: { x: number; y: number }; button: { x: number; y: number } } | null> {
    const page = await shell.page();
    const has = await page.waitForExpression(`!!document.querySelector('[aria-label="Maximize"]')`, 5000).then(
      () => true,
      () => false,
    );
    if (!has) return null;
    return page.evaluate(`(() => {
      const btn = document.querySelector('[aria-label="Maximize"]');
      let bar = document.querySelector('[data-titlebar]') || btn.parentElement;
      while (!bar.matches('[data-titlebar]') && bar.getBoundingClientRect().width < window.innerWidth * 0.9) bar = bar.parentElement;
      const r = bar.getBoundingClientRect();
      const y = Math.round(r.top + r.height / 2);
      const b = btn.getBoundingClientRect();
      const button = { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
      for (let x = Math.round(r.left + r.width * 0.45); x > r.left + 4; x -= 17) {
        const el = document.elementFromPoint(x, y);
        if (el && bar.contains(el) && !el.closest('button, a, input, [role="button"], [data-no-drag]')) return { spot: { x, y }, button };
      }
      return null;
    })()`);
  }

  /**
   * A real pointer drag through the X server, in steps of a few pixels as a
   * hand makes them (the move may begin only with the pointer's first motion).
   */
  async function drag(from: { x: number; y: number }, dx: number, dy: number): Promise<void> {
    const steps = Math.ceil(Math.max(Math.abs(dx), Math.abs(dy)) / 4);
    const path: string[] = [];
    for (let i = 1; i <= steps; i++) {
      path.push(
        'mousemove',
        String(from.x + Math.round((dx * i) / steps)),
        String(from.y + Math.round((dy * i) / steps)),
        'sleep',
        '0.015',
      );
    }
    await suite.world.x11.xdotool(
      'mousemove',
      String(from.x),
      String(from.y),
      'sleep',
      '0.1',
      'mousedown',
      '1',
      'sleep',
      '0.05',
      ...path,
      'sleep',
      '0.15',
      'mouseup',
      '1',
    );
    await sleep(300);
  }

  suite.test('a double click on the bar maximizes (label "Restore"), another one restores', async (t) => {
    const shell = await suite.start();
    const page = await shell.page();
    const x11 = suite.world.x11;
    const bar = await findBar(shell);
    if (!bar) {
      t.skip('the embedded page has no title bar with window controls yet');
      return;
    }
    const { spot } = bar;
    const win = await visibleMainWindow(shell);
    const before = await x11.geometry(win);
    const doubleClick = async () => {
      const g = await x11.geometry(win);
      await x11.xdotool('mousemove', String(g.x + spot.x), String(g.y + spot.y));
      await sleep(150);
      await x11.xdotool('click', '--repeat', '2', '--delay', '90', '1');
    };

    await doubleClick();
    await waitUntil(
      async () =>
        (await shell.invoke('window:is_maximized', {})).ok && (await shell.invokeOk('window:is_maximized', {})) === true,
      {
        timeoutMs: 5000,
        what: 'window:is_maximized to answer true',
      },
    );
    const max = await waitUntil(
      async () => {
        const g = await x11.geometry(win);
        return g.width === SCREEN.width && g.height === SCREEN.height ? g : false;
      },
      { timeoutMs: 5000, what: 'the window to fill the screen' },
    );
    assert.deepEqual([max.x, max.y], [0, 0]);
    const state = await x11.netWmState(win);
    assert.ok(
      state.includes('_NET_WM_STATE_MAXIMIZED_VERT') && state.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
      `WM state ${state}`,
    );
    await page.waitForExpression(
      `!!document.querySelector('[aria-label="Restore"]') && !document.querySelector('[aria-label="Maximize"]')`,
      5000,
      'the label "Restore"',
    );

    await doubleClick();
    await page.waitForExpression(`!!document.querySelector('[aria-label="Maximize"]')`, 5000, 'the label "Maximize" again');
    assert.equal(await shell.invokeOk('window:is_maximized', {}), false);
    const restored = await x11.geometry(win);
    assert.deepEqual([restored.width, restored.height], [before.width, before.height]);
  });

  suite.test('dragging the bar moves the window, dragging a window button does not, the right edge resizes', async (t) => {
    const shell = suite.shell;
    const x11 = suite.world.x11;
    const bar = await findBar(shell);
    if (!bar) {
      t.skip('the embedded page has no title bar with window controls yet');
      return;
    }
    const win = await visibleMainWindow(shell);
    const g0 = await x11.geometry(win);

    // The previous test ends with a double click on this very spot: a press
    // within the double-click interval would count as one more click of it.
    await sleep(1000);
    await drag({ x: g0.x + bar.spot.x, y: g0.y + bar.spot.y }, -120, -60);
    const g1 = await waitUntil(
      async () => {
        const g = await x11.geometry(win);
        return near(g.x, g0.x - 120, 4) && near(g.y, g0.y - 60, 4) ? g : false;
      },
      { timeoutMs: 5000, what: `the window moved by (-120, -60) from ${JSON.stringify(g0)}` },
    ).catch(async (e) => {
      throw new Error(`${(e as Error).message}; got ${JSON.stringify(await x11.geometry(win))}`);
    });
    assert.deepEqual([g1.width, g1.height], [g0.width, g0.height], 'a move keeps the size');

    // Pressing a window button and dragging off it neither moves the window nor clicks the button.
    await drag({ x: g1.x + bar.button.x, y: g1.y + bar.button.y }, -150, 80);
    assert.deepEqual(await x11.geometry(win), g1);
    assert.equal(await shell.invokeOk('window:is_maximized', {}), false);

    // The frameless window has no border from the window manager: the shell's own edge band resizes it.
    const edge = { x: g1.x + g1.width - 2, y: g1.y + Math.round(g1.height / 2) };
    await drag(edge, 100, 0);
    const g2 = await waitUntil(
      async () => {
        const g = await x11.geometry(win);
        return near(g.width, g1.width + 100, 4) ? g : false;
      },
      { timeoutMs: 5000, what: `the window 100 px wider than ${g1.width}` },
    ).catch(async (e) => {
      throw new Error(`${(e as Error).message}; got ${JSON.stringify(await x11.geometry(win))}`);
    });
    assert.ok(near(g2.x, g1.x, 2) && g2.height === g1.height, `only the right edge moved: ${JSON.stringify(g2)}`);
  });
});
