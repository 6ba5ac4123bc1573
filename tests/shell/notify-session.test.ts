// Notifications end to end: the real shell, signed in against the chat test
// server, with its window in the tray, a fake notification server and a fake
// tray host on the world's private bus. Messages from another account become
// desktop notifications; what the user does with them reaches the server or
// the window; reading elsewhere closes them; mentions badge the launcher, the
// tray and its tooltip until read.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { World } from '../lib/world.ts';
import { Shell, REPO_ROOT, shellBinary, shellBuilt } from '../lib/shell.ts';
import { NotifyServer, type NotifyCall } from '../lib/notify.ts';
import { run } from '../lib/procs.ts';
import { sleep, waitUntil } from '../lib/cdp.ts';
import { asRemoteServer, startTestServer, type TestServer } from '../lib/testserver.ts';
import { clickOn, SIDEBAR_CHANNELS, SIDEBAR_DMS, startSignedIn, waitForSelector } from './start-page.ts';

const ARTIFACTS = join(REPO_ROOT, 'tests', 'artifacts');
const notBuilt = shellBuilt() ? false : `the shell is not built (${shellBinary()} is missing)`;

describe('shell: notifications of a signed-in account with the window in the tray', { skip: notBuilt }, () => {
  let server: TestServer;
  let world: World;
  let notes: NotifyServer;
  let shell: Shell;
  let writer: { id: string; token: string };
  let reader: { id: string; token: string };
  let spaceId: string;
  let memesId: string;
  let dmId: string;

  before(
    async () => {
      server = await startTestServer();
      writer = await server.user('writer');
      const space = await server.rest<any>('POST', '/spaces', { name: 'Pings' }, writer.token);
      spaceId = space.space.id;
      // Not the channel a Space opens on: a channel in view counts no mentions, even from the tray.
      memesId = space.channels.find((c: any) => c.name === 'memes').id;
      const created = await server.control<{ id: string }>('POST', '/users', {
        username: 'reader',
        password: 'pw-reader-secret',
        spaceIds: [spaceId],
      });
      const login = await server.rest<{ accessToken: string }>('POST', '/auth/login', {
        login: 'reader',
        password: 'pw-reader-secret',
      });
      reader = { id: created.id, token: login.accessToken };
      await server.rest('POST', '/relationships', { username: 'reader' }, writer.token);
      await server.rest('PUT', `/relationships/${writer.id}`, {}, reader.token);
      dmId = (await server.rest<any>('POST', '/dms', { recipientIds: [reader.id] }, writer.token)).id;

      world = await World.create({ keyring: true, trayWatcher: true, label: 'notify-session' });
      notes = await NotifyServer.start(world.env, ['actions', 'inline-reply', 'body']);
      world.adopt(notes.proc);
      ({ shell } = await startSignedIn(world, asRemoteServer(server), 'reader', 'pw-reader-secret'));
      await hide();
    },
    { timeout: 180_000 },
  );

  after(
    async () => {
      await shell?.stop();
      await world?.dispose();
      await server?.stop();
    },
    { timeout: 30_000 },
  );

  async function hide(): Promise<void> {
    await shell.fire('window:close');
    await waitUntil(async () => (await shell.visibleWindows()).length === 0, { timeoutMs: 10_000, what: 'the window hidden' });
  }

  const say = (content: string, channelId = dmId) =>
    server.rest<{ id: string }>('POST', `/channels/${channelId}/messages`, { content }, writer.token);

  /** The next Notify after the `seen` ones. */
  async function nextNote(seen: number): Promise<NotifyCall> {
    return (await notes.waitForNotifications(seen + 1, 15_000))[seen];
  }

  const noteCount = async () => (await notes.notifications()).length;

  async function acks(channelId: string): Promise<number> {
    return (await server.control<unknown[]>('GET', `/requests?path=/api/v1/channels/${channelId}/ack&method=POST`)).length;
  }

  /** Reads a channel up to its newest message from a second session of the reader. */
  async function readElsewhere(channelId: string): Promise<void> {
    const { messages } = await server.rest<{ messages: { id: string }[] }>(
      'GET',
      `/channels/${channelId}/messages?limit=1`,
      undefined,
      reader.token,
    );
    await server.rest('POST', `/channels/${channelId}/ack`, { messageId: messages[0].id }, reader.token);
  }

  function withTails(body: () => Promise<void>): () => Promise<void> {
    return async () => {
      try {
        await body();
      } catch (e) {
        const err = e instanceof Error ? e : new Error(String(e));
        err.message = `${err.message}\n${world?.describe(40) ?? ''}`;
        throw err;
      }
    };
  }

  it(
    'a DM shows one notification with picture, texts, hints and actions; the next message replaces it with both lines',
    { timeout: 60_000 },
    withTails(async () => {
      const seen = await noteCount();
      await say('are you coming?');
      const first = await nextNote(seen);
      assert.equal(first.summary, 'writer');
      assert.equal(first.body, 'are you coming?');
      assert.deepEqual(first.actions, ['default', 'Open', 'inline-reply', 'Reply', 'read', 'Mark as read']);
      assert.equal(first.hints['desktop-entry'], 'dev.quenlark.app');
      assert.equal(first.hints['x-kde-reply-placeholder-text'], 'Message @writer');
      const image = first.hints['image-data']!;
      assert.deepEqual([image.width, image.height, image.channels], [96, 96, 4]);

      await say('the game starts at 8');
      const second = await nextNote(seen + 1);
      assert.equal(second.replaces, first.nid);
      assert.equal(second.body, 'are you coming?\nthe game starts at 8');
    }),
  );

  it(
    'an inline reply is sent to the conversation; "Mark as read" reads it and leaves the window hidden',
    { timeout: 60_000 },
    withTails(async () => {
      const live = (await notes.notifications()).at(-1)!;
      await notes.reply(live.nid, 'on my way');
      await waitUntil(
        async () => {
          const { messages } = await server.rest<{ messages: any[] }>(
            'GET',
            `/channels/${dmId}/messages?limit=3`,
            undefined,
            writer.token,
          );
          return messages.some((m) => m.authorId === reader.id && m.content === 'on my way');
        },
        { timeoutMs: 10_000, what: 'the reply stored by the server' },
      );

      const seen = await noteCount();
      const acksBefore = await acks(dmId);
      await say('see you');
      const note = await nextNote(seen);
      assert.equal(note.body, 'see you', 'a replied conversation starts its lines again');
      await notes.invoke(note.nid, 'read');
      await waitUntil(async () => (await acks(dmId)) > acksBefore, { timeoutMs: 10_000, what: 'the ack' });
      await sleep(300);
      assert.deepEqual(await shell.visibleWindows(), [], 'the window stays in the tray');
    }),
  );

  it(
    'a click on the body opens the window on that conversation; a squad ping\'s "Reply" opens the sender\'s chat',
    { timeout: 90_000 },
    withTails(async () => {
      let seen = await noteCount();
      await say('look at this');
      const note = await nextNote(seen);
      await notes.invoke(note.nid, 'default');
      const page = await shell.page();
      await waitForSelector(page, `${SIDEBAR_DMS} [data-channel-id="${dmId}"][aria-current="page"]`, 15_000);
      assert.ok((await shell.visibleWindows()).length > 0, 'the window is shown');

      // Somewhere else first, then back to the tray.
      await clickOn(page, `button[data-space-id="${spaceId}"]`);
      await waitForSelector(page, SIDEBAR_CHANNELS);
      await hide();
      seen = await noteCount();
      const pinged = await server.rest<{ pinged: number }>(
        'POST',
        '/games/squad-ping',
        { game: 'Chess', userIds: [reader.id] },
        writer.token,
      );
      assert.equal(pinged.pinged, 1);
      const ping = await nextNote(seen);
      assert.equal(ping.summary, 'writer wants to play Chess');
      assert.equal(ping.body, 'Answer them in Velko');
      assert.deepEqual(ping.actions, ['default', 'Open', 'btn:open', 'Reply']);
      await notes.invoke(ping.nid, 'btn:open');
      await waitForSelector(page, `${SIDEBAR_DMS} [data-channel-id="${dmId}"][aria-current="page"]`, 15_000);
      await hide();
    }),
  );

  it(
    'reading the conversation on another session closes its notification',
    { timeout: 60_000 },
    withTails(async () => {
      const seen = await noteCount();
      await say('one more thing');
      const note = await nextNote(seen);
      await readElsewhere(dmId);
      await waitUntil(async () => (await notes.log()).some((r) => r.kind === 'close' && r.nid === note.nid), {
        timeoutMs: 10_000,
        what: 'CloseNotification for the read conversation',
      });
    }),
  );

  it(
    "in front on another view: a DM peeks, and the card's reply box answers and reads the conversation",
    { timeout: 60_000 },
    withTails(async () => {
      const tray = world.tray!;
      await tray.activate(await tray.waitForItem());
      await waitUntil(async () => (await shell.visibleWindows()).length > 0, { timeoutMs: 10_000, what: 'the window shown' });
      const page = await shell.page();
      await clickOn(page, `button[data-space-id="${spaceId}"]`);
      await waitForSelector(page, SIDEBAR_CHANNELS);
      const seen = await noteCount();
      const acksBefore = await acks(dmId);
      await say('peek at this');
      const card = `[data-peek-layer] article[data-channel="${dmId}"]`;
      await waitForSelector(page, card, 15_000);
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot(join(ARTIFACTS, 'peek-card-shell.png'));
      await clickOn(page, `${card} [data-peek-action="reply"]`);
      await waitForSelector(page, `${card} input[placeholder="Message @writer"]`);
      await page.insertText('coming now');
      await page.press('Enter');
      await waitUntil(
        async () => {
          const { messages } = await server.rest<{ messages: any[] }>(
            'GET',
            `/channels/${dmId}/messages?limit=3`,
            undefined,
            writer.token,
          );
          return messages.some((m) => m.authorId === reader.id && m.content === 'coming now');
        },
        { timeoutMs: 10_000, what: "the card's reply stored by the server" },
      );
      await waitUntil(async () => (await acks(dmId)) > acksBefore, { timeoutMs: 10_000, what: 'the conversation read' });
      assert.equal(await noteCount(), seen, 'in front, no desktop notification');
      await hide();
    }),
  );

  it(
    'ten mentions: launcher count 10, the tooltip and a red pill in the tray icon; read elsewhere: 0, "Velko" and the default icon',
    { timeout: 90_000 },
    withTails(async () => {
      const tray = world.tray!;
      const item = await tray.waitForItem();
      const tooltip = async () => (await tray.props(item)).ToolTip?.[2];
      const launcherCount = async () => (await notes.log()).filter((r) => r.kind === 'launcher').at(-1)?.props.count ?? 0;
      await waitUntil(async () => (await tooltip()) === 'Velko' && (await launcherCount()) === 0, {
        timeoutMs: 10_000,
        what: 'no count to start with',
      });
      const defaultIcon = await tray.pixmaps(item);

      for (let i = 0; i < 10; i++) await say(`<@${reader.id}> ready? ${i}`, memesId);
      await waitUntil(async () => (await tooltip()) === 'Velko — 10 new notifications', {
        timeoutMs: 15_000,
        what: 'the tooltip with 10',
      });
      assert.equal(await launcherCount(), 10);
      const badged = (await tray.pixmaps(item)).find((p) => p.width === 32)!;
      assert.ok(badged, 'a 32 px tray picture');
      // The pill sits centred at (s − 0.3 s, s − 0.3 s): about (22, 22) at 32 px.
      const at = (x: number, y: number) => Array.from(badged.rgba.slice((y * 32 + x) * 4, (y * 32 + x) * 4 + 4));
      const [r, g, b, a] = at(22, 26);
      assert.ok(r > 200 && g < 100 && b < 100 && a > 200, `badge red below the text, got ${[r, g, b, a]}`);
      mkdirSync(ARTIFACTS, { recursive: true });
      const raw = join(ARTIFACTS, 'tray-badge-shell.rgba');
      writeFileSync(raw, badged.rgba);
      const converted = await run(
        'convert',
        ['-size', '32x32', '-depth', '8', `rgba:${raw}`, '-scale', '400%', join(ARTIFACTS, 'tray-badge-shell.png')],
        {
          timeoutMs: 20_000,
        },
      );
      rmSync(raw);
      assert.equal(converted.code, 0, converted.stderr);

      await readElsewhere(memesId);
      await waitUntil(async () => (await tooltip()) === 'Velko' && (await launcherCount()) === 0, {
        timeoutMs: 15_000,
        what: 'the count gone everywhere',
      });
      assert.deepEqual(await tray.pixmaps(item), defaultIcon);
    }),
  );

  it(
    'a burst of 40 messages in a DM updates its notification a few times, not 40, ending on the newest four lines',
    { timeout: 90_000 },
    withTails(async () => {
      const seen = await noteCount();
      for (let i = 1; i <= 40; i++) await say(`burst ${i}`);
      const newest = 'burst 37\nburst 38\nburst 39\nburst 40';
      await waitUntil(async () => (await notes.notifications()).at(-1)?.body === newest, {
        timeoutMs: 20_000,
        what: 'the notification with the newest four lines',
      });
      // Nothing more comes once the burst is shown.
      await sleep(3000);
      const shown = (await notes.notifications()).slice(seen);
      assert.equal(shown.at(-1)?.body, newest);
      assert.ok(shown.length <= 10, `${shown.length} notifications for 40 messages`);
    }),
  );
});
