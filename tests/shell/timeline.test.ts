// The chat timeline in the real shell under Xvfb against the chat test server:
// screenshots of one channel in both densities, "Copy text" reaching the X
// clipboard, "Download" handing the file's address to the system opener, and
// a message arriving while the window is hidden in the tray staying unread
// until the window is shown again, and a file dragged in from another X
// program (a real XDND drop), and a grouped row's actions reached and used by
// keyboard alone.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, REPO_ROOT, shellBinary, shellBuilt } from '../lib/shell.ts';
import { sleep, waitUntil, type CdpClient } from '../lib/cdp.ts';
import { findEntry } from '../lib/tray.ts';
import { Managed } from '../lib/procs.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import {
  centreInView,
  clickAtRest,
  clickOn,
  signInThroughForm,
  SIDEBAR_CHANNELS,
  waitForSelector,
  waitForSignedIn,
} from './start-page.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');
const q = (s: string) => JSON.stringify(s);

describe('shell: chat timeline', () => {
  let world: World;
  let server: TestServer;
  let remote: ReturnType<typeof asRemoteServer>;
  let shell: Shell;
  let page: CdpClient;
  let channelId: string;
  let demoToken: string;
  let kaiToken: string;
  const launches = () => join(world.dirs.root, 'browser-launches.txt');

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      mkdirSync(ARTIFACTS, { recursive: true });
      server = await startTestServer();
      remote = asRemoteServer(server);
      world = await World.create({ keyring: true, trayWatcher: true, label: 'timeline' });
      // A stand-in system opener that writes down every address it is handed.
      const bin = join(world.dirs.root, 'fake-bin');
      await mkdir(bin, { recursive: true });
      await writeFile(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${launches()}'\n`);
      await chmod(join(bin, 'xdg-open'), 0o755);
      shell = await Shell.launch(world, { args: remote.shellArgs, env: { PATH: `${bin}:${world.env.PATH}` } });
      await shell.waitForPage(60_000);
      page = await shell.page();
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSignedIn(page, shell);
      await clickOn(page, 'button[data-space-id]:nth-of-type(2)');
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`);
      channelId = await page.evaluate<string>(
        `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /general/.test(e.textContent)).dataset.channelId`,
      );
      await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
      await waitForSelector(page, 'section[aria-label="#general"] [role="log"]');
      demoToken = (await server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' })).accessToken;
      kaiToken = (await server.rest<any>('POST', '/auth/login', { login: 'kai', password: 'velko-demo' })).accessToken;
    },
    { timeout: 120_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  const post = (token: string, body: Record<string, unknown>) =>
    server.rest<any>('POST', `/channels/${channelId}/messages`, body, token);

  async function upload(name: string, type: string, bytes: Buffer): Promise<any> {
    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(bytes)], { type }), name);
    const r = await fetch(`${server.url}/api/v1/channels/${channelId}/attachments`, {
      method: 'POST',
      headers: { authorization: `Bearer ${demoToken}` },
      body: form,
    });
    assert.equal(r.status, 200, await r.clone().text());
    return r.json();
  }

  /** Clicks the visible menu entry with this text. */
  async function chooseMenuEntry(label: string): Promise<void> {
    const sel = `[role="menuitem"]`;
    await page.waitForExpression(
      `[...document.querySelectorAll(${q(sel)})].some((e) => e.textContent.trim() === ${q(label)})`,
      5000,
      `the menu entry ${label}`,
    );
    // The menu scales in as it opens: the click waits until the entry stands still.
    await clickAtRest(page, `[...document.querySelectorAll(${q(sel)})].find((e) => e.textContent.trim() === ${q(label)})`, label);
  }

  it(
    'draws the channel in both densities; "Copy text" reaches the X clipboard; "Download" hands the address to the opener',
    { timeout: 120_000 },
    async () => {
      const file = await upload('report.pdf', 'application/pdf', Buffer.from('%PDF-1.4\n% a tiny file\n'));
      await post(kaiToken, { content: 'Morning! Anyone up for **pairing** on the parser?' });
      const first = await post(demoToken, { content: 'I am — see the report', attachmentIds: [file.id] });
      const reply = await post(kaiToken, { content: 'Great, thanks', replyToId: first.id });
      await server.rest(
        'PUT',
        `/channels/${channelId}/messages/${reply.id}/reactions/${encodeURIComponent('👍')}/@me`,
        undefined,
        demoToken,
      );
      const row = `[data-message-id="${reply.id}"]`;
      await page.waitForExpression(`!!document.querySelector('${row} button[aria-pressed="true"]')`, 10_000, 'the reaction');
      await sleep(300);
      await page.screenshot(join(ARTIFACTS, 'timeline-cozy-shell.png'));

      // "Copy text" from the context menu; the user's Ctrl+V in a field brings it back.
      // The new rows make the timeline follow the bottom: the press waits until the row is still.
      const at = await centreInView(page, `[data-message-id="${first.id}"]`);
      await page.click(at.x, at.y, { button: 'right' });
      await chooseMenuEntry('Copy text');
      await page.waitForExpression(`document.body.textContent.includes('Copied to clipboard')`, 5000, 'the copied toast');
      await page.evaluate(`(() => {
        const t = document.createElement('textarea');
        t.id = 'paste-probe';
        t.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:99999';
        document.body.appendChild(t);
        return true;
      })()`);
      const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
      const g = await world.x11.geometry(win);
      await world.x11.xdotool('mousemove', String(g.x + 400), String(g.y + 330), 'click', '1');
      await world.x11.xdotool('key', 'ctrl+v');
      await page.waitForExpression(
        `document.getElementById('paste-probe').value === ${q('I am — see the report')}`,
        5000,
        'the pasted message text',
      );
      await page.evaluate(`document.getElementById('paste-probe').remove(); true`);

      // "Download" hands the file's address to the system opener.
      const download = `[data-message-id="${first.id}"] button[aria-label="Download report.pdf"]`;
      const d = await centreInView(page, download);
      await page.mouseMove(d.x, d.y);
      await page.click(d.x, d.y);
      const opened = await waitUntil(
        async () => {
          const lines = (await readFile(launches(), 'utf8').catch(() => '')).split('\n').filter(Boolean);
          return lines.length ? lines : undefined;
        },
        { timeoutMs: 10_000, what: 'the opener to be called' },
      );
      assert.deepEqual(opened, [file.url]);

      // Compact: the author sits inline before the text, the time in the gutter.
      await page.evaluate(`(() => {
        const s = JSON.parse(localStorage.getItem('qn.settings') || '{}');
        localStorage.setItem('qn.settings', JSON.stringify({ ...s, density: 'compact' }));
        location.reload();
        return true;
      })()`);
      // The old page stays until the reloaded one is in, and it shows the row too: the
      // wait is for the reloaded page, which alone reads the compact setting.
      page = await shell.page();
      await page.waitForExpression(
        `document.documentElement.dataset.density === 'compact' && !!document.querySelector('[data-message-id="${reply.id}"]')`,
        60_000,
        'the reloaded page, compact, with the reply',
      );
      await sleep(300);
      const inline = await page.evaluate<number>(`(() => {
        const row = document.querySelector('[data-message-id="${first.id}"]');
        const name = [...row.querySelectorAll('button')].find((b) => b.textContent === 'Demo Dana');
        const text = [...row.querySelectorAll('p, span, div')].find((e) => e.textContent === 'I am — see the report');
        return Math.abs(name.getBoundingClientRect().top - text.getBoundingClientRect().top);
      })()`);
      assert.ok(inline < 6, `the author is inline with the text (${inline} px apart)`);
      await page.screenshot(join(ARTIFACTS, 'timeline-compact-shell.png'));
    },
  );

  it(
    'a message arriving while the window is hidden in the tray stays unread until the window is shown',
    { timeout: 60_000 },
    async () => {
      const acksOf = async (messageId: string) =>
        (await server.control<any[]>('GET', `/requests?path=/api/v1/channels/${channelId}/ack&method=POST`)).filter((e) =>
          String(e.body).includes(messageId),
        );
      await shell.fire('window:close');
      await waitUntil(async () => (await shell.visibleWindows()).length === 0, { timeoutMs: 10_000, what: 'the window hidden' });
      const late = await post(kaiToken, { content: 'are you there?' });
      await page.waitForExpression(`!!document.querySelector('[data-message-id="${late.id}"]')`, 10_000, 'the new message');
      await sleep(1500);
      assert.deepEqual(await acksOf(late.id), [], 'not read while hidden');

      const tray = world.tray!;
      const item = await tray.waitForItem();
      await tray.click(item, findEntry(await tray.layout(item), 'Open Velko')!.id);
      await waitUntil(async () => (await acksOf(late.id)).length > 0 || undefined, {
        timeoutMs: 10_000,
        what: 'the read marker sent once the window is shown',
      });
    },
  );
  it(
    'a file dragged in from another X program shows the upload overlay, reaches the composer, and the page stays',
    { timeout: 60_000 },
    async () => {
      const file = join(world.dirs.root, 'dropped-note.txt');
      await writeFile(file, 'dropped over XDND\n');
      // A GTK window offering the file over XDND, right of the shell's window, as a file manager would.
      const source = new Managed(
        'drag source',
        '/usr/bin/python3',
        [join(REPO_ROOT, 'tests/lib/drag_source.py'), file, '1360', '120'],
        {
          env: world.env,
        },
      );
      try {
        const sourceId = await waitUntil(async () => /ready (\d+)/.exec(source.stdoutTail)?.[1], {
          timeoutMs: 15_000,
          what: 'the drag source window',
        });
        const s = await world.x11.geometry(sourceId);
        const win = await waitUntil(() => shell.mainWindow(true), { timeoutMs: 10_000, what: 'the main window' });
        const g = await world.x11.geometry(win);
        const from = { x: s.x + s.width / 2, y: s.y + s.height / 2 };
        const to = { x: g.x + 640, y: g.y + 400 };
        const href = await page.evaluate<string>('location.href');
        await page.evaluate(`(() => {
          window.__dropped = null;
          document.addEventListener('qn:add-files', (e) => { window.__dropped = e.detail.map((f) => f.name); }, { once: true });
          return true;
        })()`);

        // Press on the file, then move across to the chat in steps, as a hand does.
        await world.x11.xdotool('mousemove', String(from.x), String(from.y));
        await sleep(200);
        await world.x11.xdotool('mousedown', '1');
        for (let i = 1; i <= 12; i++) {
          const x = Math.round(from.x + ((to.x - from.x) * i) / 12);
          const y = Math.round(from.y + ((to.y - from.y) * i) / 12);
          await world.x11.xdotool('mousemove', String(x), String(y));
          await sleep(80);
        }
        await page.waitForExpression(`document.body.textContent.includes('Upload to #general')`, 10_000, 'the upload overlay');
        await world.x11.xdotool('mouseup', '1');
        await page.waitForExpression('window.__dropped !== null', 10_000, 'the dropped file handed to the composer');
        assert.deepEqual(await page.evaluate('window.__dropped'), ['dropped-note.txt']);
        await sleep(500);
        assert.equal(await page.evaluate<string>('location.href'), href, 'the page did not open the file');
        assert.equal(await page.evaluate<boolean>(`document.body.textContent.includes('Upload to #general')`), false);
      } finally {
        await source.stop();
      }
    },
  );

  it(
    'keyboard only: Tab reaches a grouped row of plain text and Enter on a quick reaction adds it',
    { timeout: 60_000 },
    async () => {
      // Pointer off the timeline, so no row has its toolbar built by a hover.
      await world.x11.xdotool('mousemove', '0', '0');
      const first = await post(demoToken, { content: 'by keyboard, first' });
      const second = await post(demoToken, { content: 'by keyboard, grouped under it' });
      const row = `[data-message-id="${second.id}"]`;
      await waitForSelector(page, row);
      // From the row before (its author button, or the row itself when grouped too).
      await page.evaluate(`(() => { const r = document.querySelector('[data-message-id="${first.id}"]');
      (r.getAttribute('tabindex') === '0' ? r : r.querySelector('button')).focus(); return true; })()`);
      const focusIn = () => page.evaluate<boolean>(`!!document.activeElement?.closest(${q(row)})`);
      for (let i = 0; i < 12 && !(await focusIn()); i++) await page.press('Tab');
      assert.ok(await focusIn(), 'Tab on from the row before reaches the grouped row');
      const label = () => page.evaluate<string>(`document.activeElement?.getAttribute('aria-label') ?? ''`);
      for (let i = 0; i < 4 && !(await label()).startsWith('React '); i++) await page.press('Tab');
      assert.match(await label(), /^React /, 'a quick reaction of the grouped row has the focus');
      await page.press('Enter');
      await page.waitForExpression(
        `!!document.querySelector(${q(`${row} [aria-pressed="true"]`)})`,
        10_000,
        'my reaction on the row',
      );
    },
  );
});
