// System-wide keys in the real shell under Xvfb: the page binds keys with
// hotkeys_set while another program (xmessage) has the focus, and xdotool
// types on the X server with numeric keycodes (key names would add modifier
// presses). Keycodes are those of Xvfb's evdev keyboard.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt, type LaunchOptions } from '../lib/shell.ts';
import { Managed, taskWakes, threadTask } from '../lib/procs.ts';
import { sleep, waitUntil } from '../lib/cdp.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

const KEY = { backquote: 49, leftCtrl: 37, m: 58, rightShift: 62, leftShift: 50 } as const;
const VK = { backquote: 192, m: 77, rightShift: 161, leftShift: 160, mouseBack: 5 } as const;

type Hotkey = { id: number; down: boolean };

class KeysWorld {
  world!: World;
  shells: Shell[] = [];

  constructor(private readonly label: string) {
    after(
      async () => {
        for (const s of this.shells) await s.stop();
        await this.world?.dispose();
      },
      { timeout: 30_000 },
    );
  }

  async start(opts: LaunchOptions = {}): Promise<Shell> {
    this.world ??= await World.create({ label: this.label });
    const shell = await Shell.launch(this.world, opts);
    this.shells.push(shell);
    await shell.waitForPage();
    return shell;
  }

  test(name: string, body: () => Promise<void>, timeout = 90_000): void {
    it(name, { timeout }, async () => {
      try {
        await body();
      } catch (e) {
        const err = e instanceof Error ? e : new Error(String(e));
        err.message = `${err.message}\n${this.world?.describe(40) ?? ''}`;
        throw err;
      }
    });
  }
}

/** Collects the page's "hotkey" events in window.__hotkeys. */
async function listenForHotkeys(shell: Shell): Promise<void> {
  const page = await shell.page();
  await page.evaluate(`window.__hotkeys = []; window.__velko.listen('hotkey', (e) => window.__hotkeys.push(e)); true`);
}

/** The events since the last call, once none has come for a while. */
async function takeHotkeys(shell: Shell, atLeast: number): Promise<Hotkey[]> {
  const page = await shell.page();
  await waitUntil(async () => (await page.evaluate<number>('window.__hotkeys.length')) >= atLeast, {
    timeoutMs: 5000,
    what: `${atLeast} hotkey events`,
  }).catch(() => undefined);
  await sleep(300); // anything extra would have arrived by now
  return page.evaluate<Hotkey[]>('window.__hotkeys.splice(0)');
}

const down = (id: number): Hotkey => ({ id, down: true });
const up = (id: number): Hotkey => ({ id, down: false });

describe('shell: system-wide keys while another program has the focus', { skip: notBuilt }, () => {
  const suite = new KeysWorld('keys');
  let shell: Shell;

  async function xdo(...args: string[]): Promise<void> {
    await suite.world.x11.xdotool(...args);
  }

  suite.test('bound combinations report presses and releases; unbound keys and the main buttons are silent', async () => {
    shell = await suite.start();
    await listenForHotkeys(shell);
    suite.world.adopt(
      new Managed('xmessage', 'xmessage', ['-name', 'velko-focus', 'a game has the focus'], { env: suite.world.env }),
    );
    const [win] = await waitUntil(
      async () => {
        const w = await suite.world.x11.search('--onlyvisible', '--classname', 'velko-focus');
        return w.length ? w : undefined;
      },
      { what: 'the xmessage window' },
    );
    await xdo('windowactivate', '--sync', win);
    assert.equal(await suite.world.x11.activeWindow(), win, 'xmessage has the focus');

    assert.equal(await shell.invokeOk('hotkeys_listening'), false);
    await shell.invokeOk('hotkeys_set', {
      binds: [{ id: 11, vk: VK.m, ctrl: true }, { id: 12, vk: VK.backquote }, { id: 13, vk: VK.rightShift }, [14, VK.mouseBack]],
    });
    await waitUntil(() => shell.invokeOk<boolean>('hotkeys_listening'), { what: 'the watcher to listen' });

    // Ctrl+M: one press (the repeat finds it held), one release.
    await xdo('keydown', String(KEY.leftCtrl), 'keydown', String(KEY.m), 'keydown', String(KEY.m));
    await xdo('keyup', String(KEY.m), 'keyup', String(KEY.leftCtrl));
    assert.deepEqual(await takeHotkeys(shell, 2), [down(11), up(11)]);
    // M alone, Left Shift: nothing bound.
    await xdo('key', String(KEY.m), 'key', String(KEY.leftShift));
    assert.deepEqual(await takeHotkeys(shell, 1), []);
    // Right Shift is its own key.
    await xdo('key', String(KEY.rightShift));
    assert.deepEqual(await takeHotkeys(shell, 2), [down(13), up(13)]);
    // Left and right clicks (on xmessage, keeping its focus) never reach the page; the back button does.
    await xdo('mousemove', '--window', win, '5', '5');
    await xdo('click', '1', 'click', '3', 'click', '8');
    assert.deepEqual(await takeHotkeys(shell, 2), [down(14), up(14)]);
    assert.equal(await suite.world.x11.activeWindow(), win, 'xmessage kept the focus');
  });

  suite.test('replacing the set while a key is held releases it first; an empty set stops listening until the next', async () => {
    await xdo('keydown', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 1), [down(12)]);
    await shell.invokeOk('hotkeys_set', { binds: [{ id: 20, vk: VK.backquote }] });
    await xdo('keyup', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 1), [up(12)], 'the old binding let go; the new one was never down');

    await shell.invokeOk('hotkeys_set', { binds: [] });
    assert.equal(await shell.invokeOk('hotkeys_listening'), false);
    await xdo('key', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 1), []);

    await shell.invokeOk('hotkeys_set', { binds: [{ id: 21, vk: VK.backquote }] });
    await waitUntil(() => shell.invokeOk<boolean>('hotkeys_listening'), { what: 'the watcher to listen again' });
    await xdo('key', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 2), [down(21), up(21)]);
  });

  suite.test('edges typed with no delay arrive together and each reaches the page, in order', async () => {
    await shell.invokeOk('hotkeys_set', {
      binds: [
        { id: 40, vk: VK.backquote },
        { id: 41, vk: VK.rightShift },
      ],
    });
    const keys = [KEY.backquote, KEY.rightShift, KEY.m, KEY.backquote, KEY.rightShift, KEY.backquote];
    await xdo('key', '--delay', '0', ...keys.map(String));
    const expected = [40, 41, 40, 41, 40].flatMap((id) => [down(id), up(id)]);
    assert.deepEqual(await takeHotkeys(shell, expected.length), expected);
  });

  suite.test('with only keys bound, clicks elsewhere never wake the watcher; a bound button is heard at once', async () => {
    await shell.invokeOk('hotkeys_set', { binds: [{ id: 50, vk: VK.backquote }] });
    const watcher = threadTask(shell.pid, 'keybinds-input');
    assert.ok(watcher, "the watcher's thread runs");
    await sleep(300);
    const before = taskWakes(watcher);
    // Every kind of button: the main ones, the wheel, the middle and the side buttons.
    const buttons = ['1', '1', '1', '1', '3', '3', '3', '3', '5', '2', '8', '9'];
    await xdo(...buttons.flatMap((b) => ['click', b]));
    await sleep(300);
    // One wake is a spare for anything else the thread meets; each click would be two.
    assert.ok(
      taskWakes(watcher) - before <= 1,
      `the watcher woke ${taskWakes(watcher) - before} times for ${buttons.length} clicks`,
    );
    assert.deepEqual(await takeHotkeys(shell, 1), []);

    await shell.invokeOk('hotkeys_set', { binds: [{ id: 50, vk: VK.backquote }, [51, VK.mouseBack]] });
    await xdo('click', '8', 'key', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 4), [down(51), up(51), down(50), up(50)]);
  });

  suite.test('an invalid key keeps the set; a reload drops it', async () => {
    const r = await shell.invoke('hotkeys_set', { binds: [{ id: 30, vk: 255 }] });
    assert.deepEqual(r.ok ? r : r.error, 'invalid key');
    assert.equal(await shell.invokeOk('hotkeys_listening'), true);

    const page = await shell.page();
    await page.evaluate('location.reload(); true');
    await shell.waitForPage();
    await waitUntil(async () => (await shell.invokeOk<boolean>('hotkeys_listening')) === false, {
      what: 'the reload to drop the set',
    });
    await listenForHotkeys(shell);
    await xdo('key', String(KEY.backquote));
    assert.deepEqual(await takeHotkeys(shell, 1), []);
  });
});

describe('shell: system-wide keys on a Wayland session', { skip: notBuilt }, () => {
  const suite = new KeysWorld('keys-wayland');

  suite.test('every set is refused with the desktop text and nothing listens', async () => {
    const shell = await suite.start({ env: { WAYLAND_DISPLAY: 'wayland-0' } });
    for (const binds of [[{ id: 1, vk: VK.backquote }], []]) {
      const r = await shell.invoke('hotkeys_set', { binds });
      assert.equal(r.ok, false);
      if (!r.ok) assert.equal(r.error, "System-wide keys aren't available on this desktop");
    }
    assert.equal(await shell.invokeOk('hotkeys_listening'), false);
  });
});
