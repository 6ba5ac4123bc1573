// The voice interface in real browsers against the test server and its media
// server: the channel view, the sidebar's voice rows and the camera. One
// chromium per person, each with its own fake camera colour and microphone tone.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { near, shownColour, videoColour, type Rgb } from '../lib/media.ts';
import { DEMO_LOGIN, PAGES, Teardown, servePage, startTestServer, until, type TestServer } from './harness.ts';
import { signedInPerson, type Person } from './voicePeople.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let mediaDir: string;

const COLOURS: Record<string, Rgb> = { demo: [220, 40, 40], mira: [40, 60, 220], jonas: [40, 200, 60] };

/** A person in their own browser with their own camera colour, signed in on the frame page. */
const person = (login: string, hz: number): Promise<Person & { colour: Rgb }> =>
  signedInPerson({
    login,
    hz,
    colour: COLOURS[login],
    pageUrl,
    serverUrl: server.url,
    teardown,
    mediaDir,
    recordCameraTracks: true,
    quietConsole: /rtc\/v1|status of 404|v1 RTC path/,
  }).then((p) => ({ ...p, colour: COLOURS[login] }));

let a: Person & { colour: Rgb };
let b: Person & { colour: Rgb };
let owls: string;
let lounge: string;
let gaming: string;
let afk: string;
let echoChannel: string;
let general: string;

const open = (p: Person, channelId: string) =>
  p.page.evaluate(([s, c]) => (window as any).__frame.layoutActions.openChannel(s, c), [owls, channelId] as const);
const voiceState = (p: Person, userId: string) =>
  p.page.evaluate((u) => (window as any).__voice?.debugState.states[u] ?? null, userId);
const waitConnected = (p: Person, channelId: string) =>
  until(
    p.page,
    `connected to ${channelId}`,
    (c) => {
      const s = (window as any).__voice?.debugState;
      return s?.status === 'connected' && s.channelId === c;
    },
    25_000,
    channelId,
  );
const tileOrder = (p: Person) =>
  p.page.$$eval('section [role="group"][data-user-id]', (els) => els.map((e) => e.getAttribute('data-user-id')));
const stageButton = (p: Person, label: string) => p.page.locator(`section button[aria-label="${label}"]`).first();
/** The speaking ring's colour (`--success`). */
const RING: Rgb = [63, 182, 139];
/**
 * Whether the page shows `colour` (within a few seconds: speaking may pause) in a 1 px
 * column over the middle fifth of `selector`'s box: the first whole pixel column inside
 * its left edge (`inside`), the second whole one outside it (`outside`), or a number of px in.
 */
async function showsAtLeftEdge(p: Person, selector: string, where: 'inside' | 'outside' | number, colour: Rgb): Promise<boolean> {
  let seen: Rgb = [0, 0, 0];
  for (let i = 0; i < 20; i++) {
    const box = (await p.page.locator(selector).first().boundingBox())!;
    const x = where === 'inside' ? Math.floor(box.x) + 1 : where === 'outside' ? Math.ceil(box.x) - 2 : box.x + where;
    seen = await shownColour(p.page, { x, y: box.y + box.height * 0.4, width: 1, height: box.height * 0.2 });
    if (near(seen, colour)) return true;
    await new Promise((r) => setTimeout(r, 250));
  }
  console.error(`${selector} ${where}: shows ${JSON.stringify(seen)}, not ${JSON.stringify(colour)}`);
  return false;
}
const patches = async () =>
  ((await server.control('GET', '/requests?method=PATCH')) as { path: string; body: unknown }[]).filter((r) =>
    r.path.includes('/voice-states/'),
  );

/**
 * Waits for the focused stream's own size text on `p`'s page; a timeout says what the
 * viewer and the server (`serverSide`) saw.
 */
const waitStreamSize = async (p: Person, serverSide: () => Promise<unknown>, size: string) => {
  for (let i = 0; i < 80; i++) {
    const text = await p.page.evaluate(() => document.querySelector('[data-stream-stats]')?.textContent ?? null);
    if (text && new RegExp(`^${size} · \\d+ fps$`).test(text)) return;
    await new Promise((r) => setTimeout(r, 250));
  }
  const seen = await p.page.evaluate(() => {
    const v = document.querySelector('video[data-stream-of]') as HTMLVideoElement | null;
    const st = (window as any).__voice?.debugState;
    return {
      stats: document.querySelector('[data-stream-stats]')?.textContent,
      w: v?.videoWidth,
      h: v?.videoHeight,
      watching: st?.watching,
      focused: st?.focused,
      streams: st?.streams,
    };
  });
  assert.fail(`no ${size} frames: viewer ${JSON.stringify(seen)}, server ${JSON.stringify(await serverSide())}`);
};

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), 'velko-video-'));
  pageUrl = (await servePage(PAGES.frame, teardown)).url;
  // Night Owls with AFK denying STREAM to everyone but the owner, and the Echo bot.
  server = await startTestServer({ seed: 'video-world' });
  teardown.add('test server', () => server.stop());
  a = await person('demo', 440);
  b = await person('mira', 880);
  ({ owls, lounge, gaming, afk, echoChannel, general } = await a.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    const ch = (n: string) =>
      Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === n)!.id;
    return {
      owls: space.id as string,
      lounge: ch('Lounge'),
      gaming: ch('Gaming'),
      afk: ch('AFK'),
      echoChannel: ch('Echo'),
      general: ch('general'),
    };
  }));
});

after(() => teardown.run());

describe('voice channel interface', () => {
  it('shows the lobby, then tiles by join time with the speaking ring, a moderator’s mute, and moves a dragged user', async () => {
    await open(a, lounge);
    const lobby = a.page.locator('section', { hasText: 'Quiet in here' });
    await lobby.waitFor();
    await a.page.getByText('Join and your friends will see you here. Screen sharing works from inside the call.').waitFor();
    assert.equal(await a.page.getByText('Nobody here yet').count(), 1);

    // B joins from its own lobby first, so B's tile comes first for both.
    await open(b, lounge);
    await b.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(b, lounge);
    await a.page.getByRole('heading', { name: b.name }).waitFor();
    await a.page.getByText('Hop in — they can hear you as soon as you join.').waitFor();
    await a.page.getByText('1 in voice').waitFor();
    await a.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(a, lounge);
    for (const p of [a, b]) {
      await until(p.page, 'two tiles', () => document.querySelectorAll('section [role="group"][data-user-id]').length === 2);
      assert.deepEqual(await tileOrder(p), [b.id, a.id]);
    }
    // The sidebar lists both under the channel, with the count and the timer.
    await a.page
      .locator(`[data-channel-id="${lounge}"]`)
      .getByText(/^\d:\d\d$/)
      .waitFor();

    // Each hears the other's tone: the ring goes on for the other's tile.
    await b.page.locator(`section [role="group"][data-user-id="${a.id}"][data-speaking]`).waitFor({ timeout: 20_000 });
    await a.page.locator(`section [role="group"][data-user-id="${b.id}"][data-speaking]`).waitFor({ timeout: 20_000 });
    // Seen, not only flagged: the tile's edge and the line just outside the avatar's picture.
    const tileOfB = `section [role="group"][data-user-id="${b.id}"]`;
    assert.ok(await showsAtLeftEdge(a, tileOfB, 'inside', RING), 'the ring on the tile');
    assert.ok(await showsAtLeftEdge(a, `${tileOfB} [data-speaking]`, 'outside', RING), 'the ring round the avatar');

    // The owner server-mutes B from the voice user menu.
    await a.page.locator(`section [role="group"][data-user-id="${b.id}"]`).click({ button: 'right' });
    await a.page.getByRole('menuitem', { name: 'Server mute' }).click();
    await b.page.locator('button[aria-label="Muted by a moderator"]').first().waitFor();
    await a.page.locator(`section [role="group"][data-user-id="${b.id}"] [aria-label="Server muted"]`).waitFor();

    // Dragging B's sidebar row onto Gaming moves B with exactly that change.
    const before = (await patches()).length;
    await a.page.locator(`li[data-user-id="${b.id}"]`).dragTo(a.page.locator(`[data-voice-drop="${gaming}"]`));
    await until(a.page, 'B moved', ([u, g]) => (window as any).__voice.debugState.states[u]?.channelId === g, 10_000, [
      b.id,
      gaming,
    ] as const);
    const sent = (await patches()).slice(before);
    assert.equal(sent.length, 1);
    assert.match(sent[0].path, new RegExp(`/spaces/${owls}/voice-states/${b.id}$`));
    assert.deepEqual(typeof sent[0].body === 'string' ? JSON.parse(sent[0].body) : sent[0].body, { channelId: gaming });
    await waitConnected(b, gaming);

    // Dropping B on the channel B is in sends nothing.
    await a.page.locator(`li[data-user-id="${b.id}"]`).dragTo(a.page.locator(`[data-voice-drop="${gaming}"]`));
    await new Promise((r) => setTimeout(r, 600));
    assert.equal((await patches()).length, before + 1);
    assert.equal((await voiceState(a, b.id)).channelId, gaming);
  });
});

describe('camera', () => {
  it('shows my colour to the other, mirrored only for me, and a double toggle leaves no camera behind', async () => {
    await open(a, gaming);
    await a.page.getByRole('button', { name: 'Switch to this channel' }).click();
    await waitConnected(a, gaming);

    await open(b, gaming);
    await stageButton(a, 'Turn on camera').click();
    const remote = `section [role="group"][data-user-id="${a.id}"] video`;
    let seen: Awaited<ReturnType<typeof videoColour>> = null;
    for (let i = 0; i < 80 && !(seen && near(seen.rgb, a.colour)); i++) {
      seen = await videoColour(b.page, remote);
      await new Promise((r) => setTimeout(r, 250));
    }
    assert.ok(
      seen && near(seen.rgb, a.colour),
      `B sees ${JSON.stringify(seen)} for ${a.colour}; rooms ${JSON.stringify((await server.control('GET', '/media/rooms')).rooms)}`,
    );
    const transform = (p: Page) => p.$eval(remote, (v) => getComputedStyle(v).transform);
    assert.equal(await transform(a.page), 'matrix(-1, 0, 0, 1, 0, 0)');
    assert.equal(await transform(b.page), 'none');
    assert.ok(near((await videoColour(a.page, remote))!.rgb, a.colour));
    // A speaks (its tone): the ring shows over the camera's picture, not under it.
    const tileOfA = `section [role="group"][data-user-id="${a.id}"]`;
    await b.page.locator(`${tileOfA}[data-speaking]`).waitFor({ timeout: 20_000 });
    assert.ok(await showsAtLeftEdge(b, tileOfA, 'inside', RING), 'the ring over the camera');
    assert.ok(await showsAtLeftEdge(b, tileOfA, 10, a.colour), 'the camera inside the ring');

    await stageButton(a, 'Turn off camera').click();
    await b.page.locator(remote).waitFor({ state: 'detached' });

    // Pressed twice while starting, and toggled twice at once from code: nothing stays on.
    await stageButton(a, 'Turn on camera').dblclick();
    await a.page.evaluate(() => Promise.all([(window as any).__voice.toggleCamera(), (window as any).__voice.toggleCamera()]));
    await new Promise((r) => setTimeout(r, 1500));
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    const mine = rooms.find((r: any) => r.name === gaming).participants.find((p: any) => p.identity === a.id);
    assert.ok(mine.tracks.filter((t: any) => t.source === 'CAMERA').length <= 1);
    const live = await a.page.evaluate(
      () => (window as any).__cameraTracks.filter((t: MediaStreamTrack) => t.readyState === 'live').length,
    );
    const cameraOn = await a.page.evaluate(() => (window as any).__voice.debugState.cameraOn);
    assert.equal(live, cameraOn ? 1 : 0);
    if (cameraOn) await stageButton(a, 'Turn off camera').click();
    await until(a.page, 'all cameras ended', () =>
      (window as any).__cameraTracks.every((t: MediaStreamTrack) => t.readyState === 'ended'),
    );
  });

  it('offers no camera without STREAM, and a forced publish is refused', async () => {
    const k = await person('jonas', 660);
    await open(k, afk);
    await k.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(k, afk);
    await k.page.locator('section button[aria-label="Disconnect"]').waitFor();
    assert.equal(await k.page.locator('button[aria-label="Turn on camera"]').count(), 0);
    const forced = await k.page.evaluate(async () => {
      const s = await navigator.mediaDevices.getUserMedia({ video: true });
      try {
        await (window as any).__voice.room.localParticipant.publishTrack(s.getVideoTracks()[0], { source: 'camera' });
        return 'published';
      } catch (e) {
        return `refused: ${(e as Error).message}`;
      } finally {
        s.getTracks().forEach((t) => t.stop());
      }
    });
    assert.match(forced, /^refused/);
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    const mine = rooms.find((r: any) => r.name === afk).participants.find((p: any) => p.identity === k.id);
    assert.deepEqual(
      mine.tracks.map((t: any) => t.source),
      ['MICROPHONE'],
    );
  });
});

describe('screen share', () => {
  it('opened from the keyboard, the popover takes the focus on "Go live" and Escape gives it back to the share button', async () => {
    const share = stageButton(a, 'Share your screen');
    await share.focus();
    await a.page.keyboard.press('Enter');
    const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
    await until(a.page, 'the focus on "Go live"', () => document.activeElement?.textContent === 'Go live', 5000);
    await a.page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    assert.equal(await share.evaluate((el) => el === document.activeElement), true, 'the focus is back on the share button');
  });

  it("the popover's resolution and frame rate are one Tab stop each, whose arrows move the choice and the focus", async () => {
    await stageButton(a, 'Share your screen').focus();
    await a.page.keyboard.press('Enter');
    const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
    await until(a.page, 'the focus on "Go live"', () => document.activeElement?.textContent === 'Go live', 5000);
    const focused = () => a.page.evaluate(() => document.activeElement?.textContent ?? '');
    const checked = (name: string) => popover.getByRole('radio', { name, exact: true }).getAttribute('aria-checked');
    // Back from "Go live": past the audio switch, the frame rate's chosen chip, then the resolution's.
    await a.page.keyboard.press('Shift+Tab');
    await a.page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '30 FPS');
    await a.page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '60 FPS');
    assert.equal(await checked('60 FPS'), 'true');
    assert.equal(await checked('30 FPS'), 'false');
    // Round the end, and Home.
    await a.page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '15 FPS');
    await a.page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), '1080p', 'one stop for the whole frame rate row');
    await a.page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), '720p');
    assert.equal(await checked('720p'), 'true');
    await a.page.keyboard.press('End');
    assert.equal(await focused(), 'Source');
    // Tab on leaves each row at its chosen chip: one stop per row.
    await a.page.keyboard.press('Tab');
    assert.equal(await focused(), '15 FPS');
    await a.page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    // Nothing stored without "Go live".
    assert.equal(await a.page.evaluate(() => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').stream?.fps ?? 30), 30);
  });

  it('goes live with the chosen settings and its layers, shows LIVE to the other, and stops', async () => {
    await stageButton(a, 'Share your screen').click();
    const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
    await popover.getByRole('radio', { name: '720p' }).click();
    await popover.getByRole('radio', { name: '30 FPS' }).click();
    await popover.getByRole('button', { name: 'Go live' }).click();
    await stageButton(a, 'Stop streaming').waitFor();
    assert.deepEqual(
      await a.page.evaluate(() => {
        const v = (window as any).__voice.debugState;
        return { sharing: v.sharing, streams: v.streams };
      }),
      // The fake display comes with sound.
      { sharing: true, streams: [{ userId: a.id, hasAudio: true }] },
    );
    let screen: any = null;
    for (let i = 0; i < 40 && !screen; i++) {
      const rooms = (await server.control('GET', '/media/rooms')).rooms;
      const mine = rooms.find((r: any) => r.name === gaming)?.participants.find((p: any) => p.identity === a.id);
      screen = mine?.tracks.find((x: any) => x.source === 'SCREEN_SHARE') ?? null;
      if (!screen) await new Promise((r) => setTimeout(r, 250));
    }
    assert.ok(screen, 'a published screen share');
    const sources = (await server.control('GET', '/media/rooms')).rooms
      .find((r: any) => r.name === gaming)
      .participants.find((p: any) => p.identity === a.id)
      .tracks.map((t: any) => t.source);
    assert.ok(sources.includes('SCREEN_SHARE_AUDIO'), sources.join());
    assert.equal(screen.simulcast, true);
    // 1280×720 at 720p30: the top layer and one 360p layer below it.
    assert.deepEqual(
      screen.layers.map((l: any) => [l.width, l.height]),
      [
        [640, 360],
        [1280, 720],
      ],
    );
    // The other sees the LIVE mark on A's tile from A's voice state.
    await b.page.locator(`section [role="group"][data-user-id="${a.id}"]`).getByText('LIVE').waitFor();

    await stageButton(a, 'Stop streaming').click();
    await stageButton(a, 'Share your screen').waitFor();
    await b.page.locator(`section [role="group"][data-user-id="${a.id}"]`).getByText('LIVE').waitFor({ state: 'detached' });
  });

  it('sends no video while nobody watches; a viewer gets the chosen layer, reacts, and the streamer sees its reports', async () => {
    await stageButton(a, 'Share your screen').click();
    const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
    await popover.getByRole('radio', { name: '720p' }).click();
    await popover.getByRole('button', { name: 'Go live' }).click();
    await stageButton(a, 'Stop streaming').waitFor();

    const screenTrack = async () => {
      const rooms = (await server.control('GET', '/media/rooms')).rooms;
      const mine = rooms.find((r: any) => r.name === gaming)?.participants.find((p: any) => p.identity === a.id);
      return mine?.tracks.find((x: any) => x.source === 'SCREEN_SHARE') ?? null;
    };
    const bytes = (t: any) => Object.values(t?.bytesByLayer ?? {}).reduce((x: number, y) => x + (y as number), 0);
    // Unwatched: the server turns every layer off and the streamer's upload stops.
    let t = await screenTrack();
    for (let i = 0; i < 40 && !(t && bytes(t) > 0 && Array.isArray(t.enabledLayers) && t.enabledLayers.length === 0); i++) {
      await new Promise((r) => setTimeout(r, 250));
      t = await screenTrack();
    }
    assert.deepEqual(t.enabledLayers, [], JSON.stringify(t));
    // The streamer's encoder takes the layers off some time after the server
    // asks (longer on a busy machine); from then on 1.5 s carries no video.
    let idleBytes = Infinity;
    for (const deadline = Date.now() + 10_000; idleBytes >= 2000 && Date.now() < deadline;) {
      const idleFrom = bytes(await screenTrack());
      await new Promise((r) => setTimeout(r, 1500));
      idleBytes = bytes(await screenTrack()) - idleFrom;
    }
    assert.ok(idleBytes < 2000, `unwatched share still sent ${idleBytes} bytes in 1.5 s, 10 s after the layers were turned off`);

    // B's tile offers to watch; watching shows the top layer (720p here), Data saver the 360p one.
    const tile = b.page.locator(`section [role="group"][data-stream-user-id="${a.id}"]`);
    await tile.getByText('Watch stream').waitFor();
    await tile.click();
    await waitStreamSize(b, screenTrack, '1280×720');
    assert.equal((await screenTrack()).layerTo[b.id], 'h');
    await b.page.getByRole('button', { name: 'Stream quality: Auto' }).click();
    await b.page.getByRole('menuitemradio', { name: /Data saver/ }).click();
    await waitStreamSize(b, screenTrack, '640×360');
    assert.equal((await screenTrack()).layerTo[b.id], 'q');
    // Dynacast: with only the lowest layer wanted, the top one is paused.
    let enabled: string[] = [];
    for (let i = 0; i < 20 && JSON.stringify(enabled) !== '["q"]'; i++) {
      enabled = (await screenTrack()).enabledLayers;
      if (JSON.stringify(enabled) !== '["q"]') await new Promise((r) => setTimeout(r, 250));
    }
    assert.deepEqual(enabled, ['q']);

    // The share's sound: "Mute stream" sets that share's volume to 0.
    await b.page.getByRole('button', { name: 'Mute stream' }).click();
    await b.page.getByRole('button', { name: 'Unmute stream' }).waitFor();
    assert.equal(await b.page.getByRole('slider', { name: 'Stream volume' }).inputValue(), '0');

    // A reaction floats over the stream for the viewer and for the streamer (it lives 2.6 s on screen).
    const floating = (p: Person) => p.page.locator('[data-reaction="🔥"]').first();
    await b.page.getByRole('button', { name: 'React 🔥' }).click();
    await Promise.all([a, b].map((p) => floating(p).waitFor({ state: 'visible', timeout: 2500 })));
    // And leaves once its time is up.
    await Promise.all([a, b].map((p) => floating(p).waitFor({ state: 'detached', timeout: 5000 })));

    // A sees B among the viewers, with B's report: the picked quality, then trouble under 8 % loss.
    await a.page.locator(`section [role="group"][data-stream-user-id="${a.id}"]`).click();
    await a.page.getByRole('button', { name: '1 watching' }).first().click();
    const row = a.page.locator(`[data-viewer-id="${b.id}"]`);
    await row.getByText(/picked Data saver/).waitFor({ timeout: 15_000 });
    await server.control('POST', '/media/loss', { userId: b.id, percent: 8 });
    await row.getByRole('img', { name: 'Connection Struggling' }).waitFor({ timeout: 20_000 });
    await server.control('POST', '/media/loss', { userId: b.id, percent: 0 });

    await b.page.getByRole('button', { name: 'Stop watching' }).click();
    await tile.getByText('Watch stream').waitFor();
    await stageButton(a, 'Stop streaming').click();
    await stageButton(a, 'Share your screen').waitFor();
  });
});

describe('the Echo bot', () => {
  it('plays my camera and my stream back to me a second later; I watch its stream at Data saver and Auto and react', async () => {
    const echoId: string = (await server.control('GET', '/users/echo')).id;
    await open(a, echoChannel);
    await a.page.getByRole('button', { name: /^(Join voice|Switch to this channel)$/ }).click();
    await waitConnected(a, echoChannel);
    // Echo sits in its channel with me, and its tile shows my camera's colour.
    const echoTile = a.page.locator(`section [role="group"][data-user-id="${echoId}"]`);
    await echoTile.waitFor();
    await stageButton(a, 'Turn on camera').click();
    const mirror = `section [role="group"][data-user-id="${echoId}"] video`;
    let seen: Awaited<ReturnType<typeof videoColour>> = null;
    for (let i = 0; i < 80 && !(seen && near(seen.rgb, a.colour)); i++) {
      seen = await videoColour(a.page, mirror);
      await new Promise((r) => setTimeout(r, 250));
    }
    assert.ok(seen && near(seen.rgb, a.colour), `Echo's tile shows ${JSON.stringify(seen)} for ${a.colour}`);
    await stageButton(a, 'Turn off camera').click();
    await a.page.locator(mirror).waitFor({ state: 'detached' });

    await stageButton(a, 'Share your screen').click();
    const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
    await popover.getByRole('radio', { name: '720p' }).click();
    await popover.getByRole('button', { name: 'Go live' }).click();
    await stageButton(a, 'Stop streaming').waitFor();
    const echoShare = async () => {
      const rooms = (await server.control('GET', '/media/rooms')).rooms;
      const bot = rooms.find((r: any) => r.name === echoChannel)?.participants.find((p: any) => p.identity === echoId);
      return bot?.tracks.find((x: any) => x.source === 'SCREEN_SHARE') ?? null;
    };
    const tile = a.page.locator(`section [role="group"][data-stream-user-id="${echoId}"]`);
    await tile.getByText('Watch stream').waitFor({ timeout: 15_000 });
    await tile.click();
    // Auto: the top layer of a 720p share; Data saver: its 360p layer, chosen for the copy.
    await waitStreamSize(a, echoShare, '1280×720');
    await a.page.getByRole('button', { name: 'Stream quality: Auto' }).click();
    await a.page.getByRole('menuitemradio', { name: /Data saver/ }).click();
    await waitStreamSize(a, echoShare, '640×360');
    assert.equal((await echoShare()).layerTo[a.id], 'q');

    await a.page.getByRole('button', { name: 'React 🔥' }).click();
    await until(
      a.page,
      'my reaction to Echo’s stream',
      (id) => (window as any).__voice.debugState.reactions.some((r: any) => r.emoji === '🔥' && r.streamerId === id),
      5000,
      echoId,
    );
    await a.page.getByRole('button', { name: 'Stop watching' }).click();
    await stageButton(a, 'Stop streaming').click();
    await tile.waitFor({ state: 'detached' });
  });
});

describe('leaving from the keyboard', () => {
  const focusedName = (p: Person) =>
    p.page.evaluate(() => {
      const e = document.activeElement as HTMLElement | null;
      return !e || e === document.body ? 'the page' : (e.getAttribute('aria-label') ?? e.textContent ?? e.tagName);
    });
  const cases = [
    // where Disconnect is, the view shown while pressing it, where the keyboard goes on from
    ['on the stage', () => lounge, 'Join voice'],
    ['in the voice dock', () => general, 'Message #general'],
  ] as const;
  it('Enter on "Join voice" joins, and the keyboard goes on from the first of the call\'s controls', async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    await open(a, lounge);
    await a.page.getByRole('button', { name: 'Join voice' }).focus();
    await a.page.keyboard.press('Enter');
    await waitConnected(a, lounge);
    const onMute = () =>
      a.page.evaluate(() => {
        const e = document.activeElement;
        const controls = document.querySelector('section[aria-label="Lounge"] button[aria-label="Disconnect"]')?.parentElement;
        return !!e && !!controls && e === controls.querySelector('button');
      });
    for (let i = 0; i < 40 && !(await onMute()); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(await onMute(), `the focus is on ${await focusedName(a)}`);
  });

  it('Enter on "Join voice" for a join refused once the stage is drawn: the lobby comes back, and the keyboard goes on from "Join voice"', async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    await open(a, lounge);
    await server.control('POST', '/faults', {
      method: 'POST',
      path: '/api/v1/voice/join',
      delayMs: 1000,
      status: 403,
      code: 'FORBIDDEN',
      message: 'No seat for you',
    });
    await a.page.getByRole('button', { name: 'Join voice' }).focus();
    await a.page.keyboard.press('Enter');
    await a.page.locator('section[aria-label="Lounge"] [data-call-controls]').waitFor();
    await a.page.getByText("Couldn't join voice: No seat for you").waitFor();
    await until(a.page, 'out of voice', () => (window as any).__voice?.debugState.status === 'idle');
    for (let i = 0; i < 40 && (await focusedName(a)) !== 'Join voice'; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(await focusedName(a), 'Join voice');
  });

  it("Enter on the last voice channel's row in the smallest window joins, and the row keeps the keyboard in sight above the voice dock", async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    // A list as long as a lived-in Space's, so the last voice channel sits at the bottom of the window.
    const { accessToken } = await server.rest<{ accessToken: string }>('POST', '/auth/login', DEMO_LOGIN);
    for (let i = 0; i < 8; i++)
      await server.rest('POST', `/spaces/${owls}/channels`, { name: `more-${i}`, type: 'text' }, accessToken);
    await a.page.setViewportSize({ width: 940, height: 560 });
    try {
      await open(a, general);
      const row = a.page.locator(`nav[aria-label="Channels"] [data-channel-id="${echoChannel}"]`);
      await a.page.locator('nav[aria-label="Channels"] [data-channel-id]', { hasText: 'more-7' }).waitFor();
      await row.focus();
      await a.page.keyboard.press('Enter');
      await waitConnected(a, echoChannel);
      await a.page.locator('[role="region"][aria-label="Voice connection"]').waitFor();
      const sight = await row.evaluate((e) => {
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { focused: document.activeElement === e, seen: !!hit && e.contains(hit) };
      });
      assert.deepEqual(sight, { focused: true, seen: true });
    } finally {
      await a.page.evaluate(() => (window as any).__voice?.leave());
      await a.page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  for (const [where, view, next] of cases) {
    it(`Enter on Disconnect ${where} leaves, and the keyboard goes on from "${next}"`, async () => {
      await a.page.evaluate(() => (window as any).__voice?.leave());
      await open(a, lounge);
      await a.page.getByRole('button', { name: 'Join voice' }).click();
      await waitConnected(a, lounge);
      await open(a, view());
      const scope = where === 'on the stage' ? 'section[aria-label="Lounge"]' : '[role="region"][aria-label="Voice connection"]';
      await a.page.locator(`${scope} button[aria-label="Disconnect"]`).focus();
      await a.page.keyboard.press('Enter');
      await until(a.page, 'out of voice', () => (window as any).__voice?.debugState.status === 'idle');
      for (let i = 0; i < 40 && (await focusedName(a)) !== next; i++) await new Promise((r) => setTimeout(r, 50));
      assert.equal(await focusedName(a), next);
    });
  }
});

describe('toasts over the stage', () => {
  it("in the smallest window a toast rises above the stage's controls, so it hides none of them or their focus rings", async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    await a.page.setViewportSize({ width: 940, height: 560 });
    try {
      await open(a, lounge);
      await a.page.getByRole('button', { name: 'Join voice' }).click();
      await waitConnected(a, lounge);
      await a.page.evaluate(() =>
        (window as any).__frame.toasts.setState({
          toasts: [{ id: 1e6, kind: 'error', text: 'No microphone found. You can still listen.' }],
        }),
      );
      const toast = a.page.locator('[data-kind="error"]', { hasText: 'No microphone found' });
      await toast.waitFor();
      // Where it comes to rest: it slides up into place.
      await toast.evaluate((el) => Promise.all(el.getAnimations().map((an) => an.finished)));
      const hidden = await a.page.evaluate(() => {
        const t = document.querySelector('[data-kind="error"]')!.getBoundingClientRect();
        const controls = document.querySelectorAll<HTMLElement>('section[aria-label="Lounge"] [data-call-controls] button');
        return Array.from(controls)
          .filter((c) => {
            const r = c.getBoundingClientRect();
            // The ring is drawn round the button: a toast within a few pixels of it hides part of it.
            return r.left - 4 < t.right && r.right + 4 > t.left && r.top - 4 < t.bottom && r.bottom + 4 > t.top;
          })
          .map((c) => `${c.getAttribute('aria-label')} ${JSON.stringify(c.getBoundingClientRect())} under ${JSON.stringify(t)}`);
      });
      assert.equal((await a.page.locator('section[aria-label="Lounge"] [data-call-controls] button').count()) >= 4, true);
      assert.deepEqual(hidden, [], 'controls under the toast');
    } finally {
      await a.page.evaluate(() => (window as any).__frame.toasts.setState({ toasts: [] }));
      await a.page.evaluate(() => (window as any).__voice?.leave());
      await a.page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  it("a toast rises above the call's mini player in a bottom corner it would cover, and stays down beside it in a wide window", async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    await a.page.setViewportSize({ width: 940, height: 560 });
    const player = a.page.getByRole('region', { name: 'Call picture-in-picture' });
    const text = "Streaming without sound: Alpha Media Player Deluxe isn't playing any sound right now";
    const showToast = async () => {
      await a.page.evaluate(
        (t) => (window as any).__frame.toasts.setState({ toasts: [{ id: 2e6, kind: 'error', text: t }] }),
        text,
      );
      const toast = a.page.locator('[data-kind="error"]', { hasText: 'Streaming without sound' });
      await toast.waitFor();
      await toast.evaluate((el) => Promise.all(el.getAnimations().map((an) => an.finished)));
    };
    const covered = () =>
      a.page.evaluate(() => {
        const t = document.querySelector('[data-kind="error"]')!.getBoundingClientRect();
        const buttons = document.querySelectorAll<HTMLElement>('[role="region"][aria-label="Call picture-in-picture"] button');
        return Array.from(buttons)
          .filter((c) => {
            const r = c.getBoundingClientRect();
            return r.left - 4 < t.right && r.right + 4 > t.left && r.top - 4 < t.bottom && r.bottom + 4 > t.top;
          })
          .map((c) => `${c.getAttribute('aria-label')} ${JSON.stringify(c.getBoundingClientRect())} under ${JSON.stringify(t)}`);
      });
    try {
      await open(a, lounge);
      await a.page.getByRole('button', { name: 'Join voice' }).click();
      await waitConnected(a, lounge);
      await stageButton(a, 'Turn on camera').click();
      await until(a.page, 'camera on', () => (window as any).__voice?.debugState.cameraOn === true, 15_000);
      // Elsewhere, the call shows in the mini player, in its bottom-right corner.
      await open(a, general);
      await player.waitFor();
      for (const corner of ['br', 'bl']) {
        if (corner === 'bl') {
          // Dragged by its picture towards the bottom-left, it snaps into that corner.
          const box = (await player.boundingBox())!;
          await a.page.mouse.move(box.x + box.width / 2, box.y + 40);
          await a.page.mouse.down();
          await a.page.mouse.move(box.x + box.width / 2 - 100, box.y + 40, { steps: 4 });
          await a.page.mouse.move(150, box.y + 40, { steps: 8 });
          await a.page.mouse.up();
        }
        await until(
          a.page,
          `the player in ${corner}`,
          (c) => document.querySelector('[aria-label="Call picture-in-picture"]')?.getAttribute('data-corner') === c,
          5000,
          corner,
        );
        await showToast();
        assert.equal((await player.getByRole('button').count()) >= 4, true);
        assert.deepEqual(await covered(), [], `${corner}: mini player buttons under the toast`);
        await a.page.evaluate(() => (window as any).__frame.toasts.setState({ toasts: [] }));
      }
      // Wide enough that the player sits beside the toasts: they stay 20 px above the window's foot.
      await a.page.setViewportSize({ width: 1600, height: 800 });
      await showToast();
      assert.deepEqual(await covered(), []);
      const stack = await a.page
        .locator('[data-kind="error"]', { hasText: 'Streaming without sound' })
        .evaluate((el) => getComputedStyle(el.parentElement!).bottom);
      assert.equal(stack, '20px');
    } finally {
      await a.page.evaluate(() => (window as any).__frame.toasts.setState({ toasts: [] }));
      await a.page.evaluate(() => localStorage.removeItem('qn.miniCorner'));
      await a.page.evaluate(() => (window as any).__voice?.leave());
      await a.page.setViewportSize({ width: 1280, height: 800 });
    }
  });
});

describe('a connection hiccup', () => {
  // The media connection lost and the next two joins refused: the call comes
  // back by itself. Meanwhile the view keeps the call on screen with its
  // banner, and what was open over it (the share popover) stays open.
  it('keeps the call stage with "Connection hiccup — reconnecting…" while the call rejoins, never the lobby, and an open popover stays', async () => {
    await a.page.evaluate(() => (window as any).__voice?.leave());
    await open(a, lounge);
    await a.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(a, lounge);
    await stageButton(a, 'Share your screen').click();
    await a.page.getByRole('dialog', { name: 'Share your screen' }).waitFor();
    // Every commit is seen: a lobby drawn for one moment counts.
    await a.page.evaluate(() => {
      const view = document.querySelector('section[aria-label="Lounge"]')!;
      const seen = { lobby: false, banner: false, popoverGone: false };
      (window as any).__hiccup = seen;
      const look = () => {
        if (!view.isConnected || view.querySelector('[data-voice-join]')) seen.lobby = true;
        if (view.textContent!.includes('Connection hiccup — reconnecting…')) seen.banner = true;
        if (!document.querySelector('[role="dialog"][aria-label="Share your screen"]')) seen.popoverGone = true;
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    try {
      await server.control('POST', '/media/refuse', { times: 2 });
      await server.control('POST', '/media/drop', { userId: a.id });
      await until(a.page, 'the hiccup banner', () => (window as any).__hiccup.banner, 15_000);
      await waitConnected(a, lounge);
    } finally {
      await server.control('POST', '/media/refuse', { times: 0 });
    }
    assert.deepEqual(await a.page.evaluate(() => (window as any).__hiccup), { lobby: false, banner: true, popoverGone: false });
    await a.page.keyboard.press('Escape');
    await a.page.evaluate(() => (window as any).__voice?.leave());
  });
});
