// The real shell keeps what a person wrote through quitting and starting
// again while the server is down: a message typed in the composer and sent
// while the server is unreachable waits in the outbox (the engine's local
// storage) and goes out exactly once when the relaunched page sees the
// server again; a half-written draft typed after it is in the box again,
// even though the page process was killed before the quit.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Shell } from '../lib/shell.ts';
import { clickOn, SessionSuite, signInThroughForm, SIDEBAR_CHANNELS, waitForSelector } from './start-page.ts';

const DOWN_MS = 12_000;

const COMPOSER = '[data-composer] textarea';

describe('shell: a message sent and a draft typed while the server is down survive quitting', () => {
  const suite = new SessionSuite('outbox');

  /** Opens Night Owls #general through the sidebar; returns its id. */
  async function openGeneral(page: Awaited<ReturnType<Shell['page']>>): Promise<string> {
    await waitForSelector(page, 'button[data-space-id]:nth-of-type(2)', 60_000);
    await clickOn(page, 'button[data-space-id]:nth-of-type(2)');
    await waitForSelector(page, `${SIDEBAR_CHANNELS} [data-channel-id][aria-current="page"]`);
    // A channel everyone may write in (the first one is read-only announcements).
    const channelId = await page.evaluate<string>(
      `[...document.querySelectorAll('${SIDEBAR_CHANNELS} [data-channel-id]')].find((e) => /general/.test(e.textContent)).dataset.channelId`,
    );
    await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${channelId}"]`);
    await waitForSelector(page, `section[aria-label="#general"] ${COMPOSER}`);
    return channelId;
  }

  it(
    "a message sent offline goes out once after a quit, a relaunch and the server's return; the draft is back in the box",
    { timeout: 180_000 },
    async () => {
      const first = await suite.launch();
      let page = await first.page();
      await signInThroughForm(page, suite.remote.address, 'demo', 'velko-demo');
      const channelId = await openGeneral(page);
      const demo = await suite.server.control<{ id: string }>('GET', '/users/demo');

      await suite.server.control('POST', '/restart', { downMs: DOWN_MS });
      const text = `queued while the server was down ${Date.now().toString(36)}`;
      await clickOn(page, COMPOSER);
      await page.insertText(text);
      await page.press('Enter');
      await page.waitForExpression(
        `document.body.textContent.includes('Waiting for connection — will send automatically')`,
        15_000,
        'the pending entry waiting for the connection',
      );
      await page.waitForExpression(
        `(localStorage.getItem('qn.outbox') ?? '').includes(${JSON.stringify(text)})`,
        5000,
        'the entry stored',
      );

      // A draft typed after it, kept when the page process dies once the page
      // has written it (half a second after the last key; a killed page writes
      // nothing more, so the kill waits for that write, not for a fixed time).
      const draft = 'half-written, never sent';
      await page.insertText(draft);
      await page.waitForExpression(
        `(localStorage.getItem('qn.drafts') ?? '').includes(${JSON.stringify(draft)})`,
        5000,
        'the draft stored',
      );
      const renderer = first.pageProcess();
      assert.ok(renderer, 'the engine runs a page process');
      process.kill(renderer, 'SIGKILL');

      await suite.quitFromTray();

      // Started again with the server still down; it comes back on its own.
      const second = await suite.launch();
      page = await second.page();
      const deadline = Date.now() + DOWN_MS + 45_000;
      let stored: any[] = [];
      let accessToken = '';
      while (Date.now() < deadline) {
        const up = await fetch(`${suite.server.url}/health`).then(
          (r) => r.ok,
          () => false,
        );
        if (up) {
          accessToken ||= (await suite.server.rest<any>('POST', '/auth/login', { login: 'demo', password: 'velko-demo' }))
            .accessToken;
          const answer = await suite.server.rest<any>('GET', `/channels/${channelId}/messages?limit=50`, undefined, accessToken);
          stored = answer.messages.filter((m: any) => m.content === text);
          const left = await page.evaluate<string>(`localStorage.getItem('qn.outbox') ?? '[]'`);
          if (stored.length && !left.includes(text)) break;
        }
        await new Promise((r) => setTimeout(r, 500));
      }
      const left = await page.evaluate<string>(
        `JSON.stringify({ outbox: localStorage.getItem('qn.outbox'), server: localStorage.getItem('qn.serverUrl') })`,
      );
      assert.equal(stored.length, 1, `stored once; in the page: ${left}`);
      assert.equal(stored[0].authorId, demo.id);
      await new Promise((r) => setTimeout(r, 1500));
      const again = await suite.server.rest<any>('GET', `/channels/${channelId}/messages?limit=50`, undefined, accessToken);
      assert.equal(again.messages.filter((m: any) => m.content === text).length, 1, 'still once');

      await openGeneral(page);
      assert.equal(await page.evaluate<string>(`document.querySelector('${COMPOSER}').value`), draft);
    },
  );
});
