// The shell's desktop notifications and unread badge against a fake
// notification server and tray host on the test world's private bus.
import { describe, it, after } from 'node:test';
import { existsSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { NotifyServer, type NotifyCall, type NotifyRecord } from '../lib/notify.ts';
import { sleep, waitUntil } from '../lib/cdp.ts';

const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;
const EVENTS = ['notification-click', 'notification-reply', 'notification-read', 'notification-button'];

/** Records the four notification events in the page as [name, payload]. */
async function recordEvents(shell: Shell): Promise<void> {
  const page = await shell.page();
  await page.evaluate(`(() => {
    window.__noteEvents = [];
    for (const name of ${JSON.stringify(EVENTS)}) window.__velko.listen(name, (p) => window.__noteEvents.push([name, p]));
    return true;
  })()`);
}

async function events(shell: Shell): Promise<[string, unknown][]> {
  return (await shell.page()).evaluate('window.__noteEvents');
}

async function waitForEvent(shell: Shell, name: string): Promise<unknown> {
  return waitUntil(async () => (await events(shell)).find(([n]) => n === name)?.[1], {
    timeoutMs: 10_000,
    what: `the page to receive ${name}`,
  });
}

/** A 96×96 PNG drawn by the page (one colour), as the page sends it. */
async function avatarPng(shell: Shell): Promise<number[]> {
  return (await shell.page()).evaluate(`(() => {
    const c = document.createElement('canvas'); c.width = 96; c.height = 96;
    const g = c.getContext('2d'); g.fillStyle = 'rgb(40, 120, 200)'; g.fillRect(0, 0, 96, 96);
    const bin = atob(c.toDataURL('image/png').split(',')[1]);
    return Array.from(bin, (ch) => ch.charCodeAt(0));
  })()`);
}

function note(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    title: 'Ana',
    lines: ['hello'],
    tag: 'chan-1',
    attribution: null,
    iconPng: null,
    reply: true,
    replyHint: 'Message @ana',
    buttons: [],
    ...over,
  };
}

class NotifySuite {
  world!: World;
  server: NotifyServer | undefined;
  shell!: Shell;

  constructor(private readonly capabilities: string[] | null) {
    after(
      async () => {
        await this.shell?.stop();
        await this.world?.dispose();
      },
      { timeout: 30_000 },
    );
  }

  async ready(): Promise<Shell> {
    if (this.shell) return this.shell;
    this.world = await World.create({ trayWatcher: true, label: 'notify' });
    if (this.capabilities) {
      this.server = await NotifyServer.start(this.world.env, this.capabilities);
      this.world.adopt(this.server.proc);
    }
    this.shell = await Shell.launch(this.world);
    await this.shell.waitForPage();
    await recordEvents(this.shell);
    return this.shell;
  }

  test(name: string, body: () => Promise<void>, timeout = 60_000): void {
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

describe('shell: desktop notifications with actions and inline reply', { skip: notBuilt }, () => {
  const suite = new NotifySuite(['actions', 'inline-reply', 'body']);
  let first: NotifyCall;

  suite.test('a note becomes one Notify with its texts, picture, hints and actions; the same tag replaces it', async () => {
    const shell = await suite.ready();
    const server = suite.server!;
    const png = await avatarPng(shell);
    const lines = ['one', 'two', 'three', 'four', 'five'];
    assert.deepEqual(await shell.invoke('notify_show', { note: note({ lines, iconPng: png, attribution: '#general · Home' }) }), {
      ok: true,
      value: null,
    });
    [first] = await server.waitForNotifications(1);
    assert.equal(first.app, 'Velko');
    assert.equal(first.replaces, 0);
    assert.equal(first.summary, 'Ana');
    assert.equal(first.body, 'two\nthree\nfour\nfive\n#general · Home');
    assert.deepEqual(first.actions, ['default', 'Open', 'inline-reply', 'Reply', 'read', 'Mark as read']);
    assert.equal(first.hints['desktop-entry'], 'dev.quenlark.app');
    assert.equal(first.hints.category, 'im.received');
    assert.equal(first.hints['suppress-sound'], true);
    assert.equal(first.hints['x-kde-reply-placeholder-text'], 'Message @ana');
    assert.equal(first.hints['x-kde-reply-submit-button-text'], 'Send');
    const image = first.hints['image-data']!;
    assert.deepEqual([image.width, image.height, image.channels, image.bits, image.alpha], [96, 96, 4, 8, true]);
    assert.equal(image.bytes, image.stride * 96);
    assert.deepEqual(image.firstPixel, [40, 120, 200, 255]);

    await shell.invokeOk('notify_show', { note: note({ lines: ['hello', 'again'], buttons: [['Join', 'open']] }) });
    const [, second] = await server.waitForNotifications(2);
    assert.equal(second.replaces, first.nid, 'one live notification per tag');
    assert.equal(second.nid, first.nid);
    assert.equal(second.body, 'hello\nagain');
    assert.deepEqual(second.actions, ['default', 'Open', 'btn:open', 'Join', 'inline-reply', 'Reply', 'read', 'Mark as read']);
    assert.equal(second.hints['image-data'], undefined, 'no picture without iconPng');
  });

  suite.test('the first start installs the user desktop entry the launcher count and notifications name', async () => {
    await suite.ready();
    const path = join(suite.world.dirs.data, 'applications', 'dev.quenlark.app.desktop');
    const text = await waitUntil(() => (existsSync(path) ? readFileSync(path, 'utf8') : undefined), {
      timeoutMs: 10_000,
      what: 'the desktop entry',
    });
    assert.match(text, /^\[Desktop Entry\]\nType=Application\n/);
    assert.match(text, /\nName=Velko\n/);
    const exec = /\nExec=(.*)\n/.exec(text)?.[1];
    assert.equal(exec, realpathSync(shellBinary()).replace(/%/g, '%%'));
    const icon = /\nIcon=(.*)\n/.exec(text)?.[1] ?? '';
    assert.ok(readFileSync(icon).subarray(1, 4).toString() === 'PNG', 'the icon beside it is a PNG');
  });

  suite.test('an undecodable note is refused with the decoder text and nothing is shown', async () => {
    const shell = await suite.ready();
    const before = (await suite.server!.notifications()).length;
    assert.deepEqual(await shell.invoke('notify_show', { note: { lines: [], tag: 't', reply: false } }), {
      ok: false,
      error: 'invalid args `note` for command `notify_show`: missing field `title`',
      errorType: 'string',
    });
    await sleep(300);
    assert.equal((await suite.server!.notifications()).length, before);
  });

  suite.test('reply, read, a button and a body click reach the page; signals from others or for unknown ids do not', async () => {
    const shell = await suite.ready();
    const server = suite.server!;
    // A sender that is not the server, and an id the shell never got: ignored.
    await server.signal('ActionInvoked', [first.nid, 'read'], true);
    await server.signal('NotificationReplied', [first.nid, 'spoofed'], true);
    await server.signal('ActionInvoked', [9999, 'default']);
    await sleep(500);
    assert.deepEqual(await events(shell), []);

    await server.reply(first.nid, 'on my way');
    assert.deepEqual(await waitForEvent(shell, 'notification-reply'), { tag: 'chan-1', text: 'on my way' });

    const cases: [string, string, unknown][] = [
      ['read', 'notification-read', 'chan-2'],
      ['btn:open', 'notification-button', { tag: 'chan-2', id: 'open' }],
      ['default', 'notification-click', 'chan-2'],
    ];
    let count = (await server.notifications()).length;
    for (const [action, event, payload] of cases) {
      await shell.invokeOk('notify_show', { note: note({ tag: 'chan-2', buttons: [['Join', 'open']] }) });
      const shown = (await server.waitForNotifications(++count)).at(-1)!;
      assert.equal(shown.replaces, 0, 'a notification the server closed is not replaced');
      await server.invoke(shown.nid, action);
      assert.deepEqual(await waitForEvent(shell, event), payload, action);
    }
  });

  suite.test('notify_clear closes the live notification of the tag, once', async () => {
    const shell = await suite.ready();
    const server = suite.server!;
    const count = (await server.notifications()).length;
    await shell.invokeOk('notify_show', { note: note({ tag: 'chan-3' }) });
    const shown = (await server.waitForNotifications(count + 1)).at(-1)!;
    assert.deepEqual(await shell.invoke('notify_clear', { tag: 'chan-3' }), { ok: true, value: null });
    await shell.invokeOk('notify_clear', { tag: 'chan-3' });
    await shell.invokeOk('notify_clear', { tag: 'never-shown' });
    await waitUntil(async () => (await server.log()).some((r) => r.kind === 'close' && r.nid === shown.nid), {
      timeoutMs: 10_000,
      what: 'CloseNotification',
    });
    await sleep(300);
    assert.equal((await server.log()).filter((r) => r.kind === 'close').length, 1);
  });

  suite.test(
    '1,000 notes in 100 tags: one live notification per tag; clearing closes each once and forgets them all',
    async () => {
      const shell = await suite.ready();
      const server = suite.server!;
      const isBulk = (r: NotifyRecord) => r.kind === 'notify' && r.summary.startsWith('bulk-');
      const closesBefore = (await server.log()).filter((r) => r.kind === 'close').length;
      // All at once, as a burst of messages would: notes of a tag in flight wait, the newest wins.
      await (
        await shell.page()
      ).evaluate(
        `Promise.all(Array.from({ length: 1000 }, (_, i) => window.__velko.invoke('notify_show', { note: {
          title: 'bulk-' + (i % 100), lines: ['n' + i], tag: 'bulk-' + (i % 100), reply: false, buttons: [] } })))`,
        { timeoutMs: 60_000 },
      );
      const bulk = await waitUntil(
        async () => {
          const shown = (await server.log()).filter(isBulk) as NotifyCall[];
          const last = new Set(shown.filter((n) => Number(n.body.slice(1)) >= 900).map((n) => n.summary));
          return last.size === 100 ? shown : undefined;
        },
        { timeoutMs: 60_000, what: "each tag's newest note at the server" },
      );
      const nids = new Set(bulk.map((n) => n.nid));
      assert.equal(nids.size, 100, 'each tag replaced its own notification');

      for (let k = 0; k < 100; k++) await shell.invokeOk('notify_clear', { tag: `bulk-${k}` });
      const closed = await waitUntil(
        async () => {
          const closes = (await server.log()).filter((r) => r.kind === 'close').slice(closesBefore);
          return closes.length >= 100 ? closes : undefined;
        },
        { timeoutMs: 20_000, what: '100 CloseNotification calls' },
      );
      assert.deepEqual(new Set(closed.map((r) => r.nid)), nids);
      // Forgotten: clearing again asks nothing more of the server.
      for (let k = 0; k < 100; k++) await shell.invokeOk('notify_clear', { tag: `bulk-${k}` });
      await sleep(500);
      assert.equal((await server.log()).filter((r) => r.kind === 'close').length, closesBefore + 100);
    },
    120_000,
  );

  suite.test('set_badge: launcher count, tooltip, a red pill in the tray and window icons; 0 restores the defaults', async () => {
    const shell = await suite.ready();
    const tray = suite.world.tray!;
    const item = await tray.waitForItem();
    const defaultIcon = await tray.pixmaps(item);
    const windowId = await waitUntil(
      async () => {
        for (const id of await shell.visibleWindows()) if ((await suite.world.x11.windowIcons(id)).length) return id;
        return undefined;
      },
      { timeoutMs: 10_000, what: 'a window of the shell with an icon' },
    );
    const largestWindowIcon = async () =>
      (await suite.world.x11.windowIcons(windowId)).reduce((a, b) => (b.width > a.width ? b : a));
    const defaultWindowIcon = await largestWindowIcon();
    // A 32×32 picture: transparent, with a red square over the lower-right quarter.
    const picture: number[] = [];
    for (let y = 0; y < 32; y++)
      for (let x = 0; x < 32; x++) picture.push(...(x >= 16 && y >= 16 ? [0xf2, 0x3f, 0x43, 255] : [0, 0, 0, 0]));
    assert.deepEqual(await shell.invoke('set_badge', { count: 10, overlay: picture, tray: picture, size: 32 }), {
      ok: true,
      value: null,
    });
    await waitUntil(async () => (await tray.props(item)).ToolTip?.[2] === 'Velko — 10 new notifications', {
      timeoutMs: 10_000,
      what: 'the badged tooltip',
    });
    // The overlay covers the window icon's lower-right quarter at half size: its red quarter lands in the corner.
    const icon = await waitUntil(
      async () => {
        const now = await largestWindowIcon();
        return now.argb.join() !== defaultWindowIcon.argb.join() ? now : undefined;
      },
      { timeoutMs: 10_000, what: 'the badged window icon' },
    );
    const iconAt = (fx: number, fy: number) => icon.argb[Math.floor(fy * icon.height) * icon.width + Math.floor(fx * icon.width)];
    const defaultAt = (fx: number, fy: number) =>
      defaultWindowIcon.argb[Math.floor(fy * icon.height) * icon.width + Math.floor(fx * icon.width)];
    assert.equal(iconAt(7 / 8, 7 / 8), 0xfff23f43, 'red in the corner');
    assert.equal(iconAt(5 / 8, 5 / 8), defaultAt(5 / 8, 5 / 8), 'the transparent part leaves the icon');
    assert.equal(iconAt(1 / 4, 1 / 4), defaultAt(1 / 4, 1 / 4));
    const badged = (await tray.pixmaps(item)).find((p) => p.width === 32)!;
    assert.ok(badged, 'a 32 px tray picture');
    const at = (x: number, y: number) => Array.from(badged.rgba.slice((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
    assert.deepEqual(at(24, 24), [0xf2, 0x3f, 0x43, 255]);
    assert.equal(at(4, 4)[3], 0);
    const launcher = await waitUntil(async () => (await suite.server!.log()).filter((r) => r.kind === 'launcher').at(-1), {
      timeoutMs: 10_000,
      what: 'a launcher entry update',
    });
    assert.deepEqual(launcher, {
      kind: 'launcher',
      app: 'application://dev.quenlark.app.desktop',
      props: { count: 10, 'count-visible': true },
      path: launcher.kind === 'launcher' ? launcher.path : '',
    });

    // A picture of the wrong length is no picture.
    await shell.invokeOk('set_badge', { count: 1, overlay: picture.slice(1), tray: picture.slice(1), size: 32 });
    await waitUntil(async () => (await tray.props(item)).ToolTip?.[2] === 'Velko — 1 new notification', {
      timeoutMs: 10_000,
      what: 'the singular tooltip',
    });
    assert.deepEqual(await tray.pixmaps(item), defaultIcon);

    await shell.invokeOk('set_badge', { count: 0, overlay: null, tray: null, size: 32 });
    await waitUntil(async () => (await tray.props(item)).ToolTip?.[2] === 'Velko', {
      timeoutMs: 10_000,
      what: 'the plain tooltip',
    });
    assert.deepEqual(await tray.pixmaps(item), defaultIcon);
    assert.deepEqual((await largestWindowIcon()).argb, defaultWindowIcon.argb, 'the window icon without overlay');
    const last = (await suite.server!.log()).filter((r) => r.kind === 'launcher').at(-1)!;
    assert.deepEqual(last.kind === 'launcher' && last.props, { count: 0, 'count-visible': false });
  });

  suite.test(
    'the end of the page process withdraws its notifications, so no reply is typed into one no page routes',
    async () => {
      const shell = await suite.ready();
      const server = suite.server!;
      const count = (await server.notifications()).length;
      await shell.invokeOk('notify_show', { note: note({ tag: 'chan-8', reply: true }) });
      await shell.invokeOk('notify_show', { note: note({ tag: 'chan-9' }) });
      const shown = (await server.waitForNotifications(count + 2)).slice(-2).map((n) => n.nid);
      const renderer = shell.pageProcess();
      assert.ok(renderer, 'the engine runs a page process');
      process.kill(renderer, 'SIGKILL');
      await waitUntil(
        async () => {
          const closed = (await server.log()).filter((r) => r.kind === 'close').map((r) => r.nid);
          return shown.every((nid) => closed.includes(nid));
        },
        { timeoutMs: 10_000, what: 'CloseNotification for both' },
      );
      // The page loaded again finds nothing of the old one's left to answer.
      await shell.waitForPage(60_000);
      await recordEvents(shell);
      await server.reply(shown[0], 'too late');
      await sleep(500);
      assert.deepEqual(await events(shell), []);
    },
  );
});

describe('shell: a server without actions that reads markup, and no server at all', { skip: notBuilt }, () => {
  const markup = new NotifySuite(['body', 'body-markup']);
  markup.test('no actions; message text is escaped, never markup', async () => {
    const shell = await markup.ready();
    await shell.invokeOk('notify_show', {
      note: note({ lines: ['<b>bold</b> & <a href="x">link</a>'], buttons: [['Join', 'open']] }),
    });
    const [shown] = await markup.server!.waitForNotifications(1);
    assert.deepEqual(shown.actions, []);
    assert.equal(shown.body, '&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href="x"&gt;link&lt;/a&gt;');
    assert.equal(shown.hints['x-kde-reply-placeholder-text'], undefined);
  });

  const none = new NotifySuite(null);
  none.test(
    'without a server the command still answers null and says why on stderr; a server started later gets the next note',
    async () => {
      const shell = await none.ready();
      assert.deepEqual(await shell.invoke('notify_show', { note: note() }), { ok: true, value: null });
      await waitUntil(() => /^notification failed: .+/m.test(shell.proc.stderrTail), {
        timeoutMs: 15_000,
        what: 'the failure on stderr',
      });
      const server = await NotifyServer.start(none.world.env, ['actions']);
      none.world.adopt(server.proc);
      await shell.invokeOk('notify_show', { note: note({ lines: ['later'] }) });
      const [shown] = await server.waitForNotifications(1);
      assert.equal(shown.body, 'later');
      assert.deepEqual(shown.actions, ['default', 'Open', 'read', 'Mark as read']);
    },
  );
});

describe('shell: a notification server that goes away and comes back', { skip: notBuilt }, () => {
  const suite = new NotifySuite(['actions', 'body']);

  suite.test(
    'notes that failed meanwhile are shown when it is back: the newest few, the newest of a tag, none the page withdrew',
    async () => {
      const shell = await suite.ready();
      await shell.invokeOk('notify_show', { note: note({ tag: 'before', lines: ['before'] }) });
      await suite.server!.waitForNotifications(1);
      const failures = () => shell.proc.stderrTail.match(/^notification failed: /gm)?.length ?? 0;
      const failedBefore = failures();

      await suite.server!.stop();
      await sleep(1000); // the shell has heard that the name lost its owner
      for (const tag of ['n1', 'n2', 'n3', 'n4', 'n5'])
        await shell.invokeOk('notify_show', { note: note({ tag, lines: [`${tag} first`], reply: false }) });
      await waitUntil(() => failures() > failedBefore, { timeoutMs: 10_000, what: 'the failures on stderr' });
      await sleep(1000);
      // Meanwhile the page sends a newer note of a tag and withdraws another (read).
      await shell.invokeOk('notify_show', { note: note({ tag: 'n3', lines: ['n3 newer'], reply: false }) });
      await shell.invokeOk('notify_clear', { tag: 'n4' });
      await sleep(1000);

      const back = await NotifyServer.start(suite.world.env, ['actions', 'body']);
      suite.world.adopt(back.proc);
      const shown = await back.waitForNotifications(2);
      await sleep(1500); // and nothing more comes
      assert.deepEqual(
        (await back.notifications()).map((n) => [n.replaces, n.body]),
        [
          [0, 'n5 first'],
          [0, 'n3 newer'],
        ],
        'the last three held (n3, n4, n5), n3 replaced by its newer note, n4 withdrawn',
      );
      assert.deepEqual(shown[0].actions, ['default', 'Open'], "the new server's capabilities");

      // The server shown again works as before: a click reaches the page.
      await back.invoke(shown[1].nid, 'default');
      assert.equal(await waitForEvent(shell, 'notification-click'), 'n3');
    },
  );
});
