// The real shell keeps unsent messages through quitting and starting again
// while the server is down: the outbox is in the engine's local storage, and
// the page sends it once when the server is back. Until the composer exists
// the page has no control that sends, so the entry is written as the outbox
// writes it (`qn.outbox`) while the server is down; what this proves is that
// the shell's storage keeps it through "Quit Velko" and that the relaunched
// page sends it exactly once.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { World } from '../lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../lib/shell.ts';
import { findEntry } from '../lib/tray.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickOn, signInThroughForm, SIDEBAR_CHANNELS, SIDEBAR_DMS, waitForSelector } from './start-page.ts';

const DOWN_MS = 12_000;

describe('shell: unsent messages survive quitting while the server is down', () => {
  let world: World;
  let server: TestServer;
  let remote: ReturnType<typeof asRemoteServer>;
  const shells: Shell[] = [];

  before(
    async () => {
      assert.ok(shellBuilt(), `the shell is not built (${shellBinary()})`);
      server = await startTestServer();
      remote = asRemoteServer(server);
      world = await World.create({ keyring: true, trayWatcher: true, label: 'outbox' });
    },
    { timeout: 60_000 },
  );

  after(
    async () => {
      for (const s of shells) await s.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  async function launch(): Promise<Shell> {
    const shell = await Shell.launch(world, { args: remote.shellArgs });
    shells.push(shell);
    await shell.waitForPage(60_000);
    return shell;
  }

  it(
    "an entry queued while the server is down is sent once after a quit, a relaunch and the server's return",
    { timeout: 150_000 },
    async () => {
      const first = await launch();
      let page = await first.page();
      await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
      await waitForSelector(page, SIDEBAR_DMS);
      await clickOn(page, 'button[data-space-id]:nth-of-type(2)');
      await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`);
      // A channel everyone may write in (the first one is read-only announcements).
      const channelId = await page.evaluate<string>(
        `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /general/.test(e.textContent)).dataset.channelId`,
      );
      const demo = await server.control<{ id: string }>('GET', '/users/demo');

      await server.control('POST', '/restart', { downMs: DOWN_MS });
      const nonce = `shell-${Date.now().toString(36)}`;
      const entry = {
        nonce,
        channelId,
        content: 'queued while the server was down',
        status: 'queued',
        error: null,
        createdAt: Date.now(),
        account: { origin: remote.address, userId: demo.id },
        encrypted: false,
        attachments: [],
        sealed: [],
        missing: [],
      };
      await page.evaluate(`localStorage.setItem('qn.outbox', ${JSON.stringify(JSON.stringify([entry]))}); true`);

      const tray = world.tray!;
      const item = await tray.waitForItem();
      await tray.click(item, findEntry(await tray.layout(item), 'Quit Velko')!.id);
      assert.deepEqual(await first.waitForExit(15_000), { code: 0, signal: null });

      // Started again with the server still down; it comes back on its own.
      const second = await launch();
      page = await second.page();
      const deadline = Date.now() + DOWN_MS + 45_000;
      let stored: any[] = [];
      let accessToken = '';
      while (Date.now() < deadline) {
        const up = await fetch(`${server.url}/health`).then(
          (r) => r.ok,
          () => false,
        );
        if (up) {
          accessToken ||= (await server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' })).accessToken;
          const answer = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=50`, undefined, accessToken);
          stored = answer.messages.filter((m: any) => m.nonce === nonce);
          const left = await page.evaluate<string>(`localStorage.getItem('qn.outbox') ?? '[]'`);
          if (stored.length && !left.includes(nonce)) break;
        }
        await new Promise((r) => setTimeout(r, 500));
      }
      const left = await page.evaluate<string>(
        `JSON.stringify({ outbox: localStorage.getItem('qn.outbox'), server: localStorage.getItem('qn.serverUrl') })`,
      );
      assert.equal(stored.length, 1, `stored once; in the page: ${left}`);
      assert.equal(stored[0].authorId, demo.id);
      assert.equal(stored[0].content, 'queued while the server was down');
      await new Promise((r) => setTimeout(r, 1500));
      const again = await server.rest<any>('GET', `/channels/${channelId}/messages?limit=50`, undefined, accessToken);
      assert.equal(again.messages.filter((m: any) => m.nonce === nonce).length, 1, 'still once');
    },
  );
});
