// System-wide voice keys and a share's app sound, end to end in real browsers
// against the chat test server and its media server. Chromium has no shell,
// so demo's page gets a stand-in bridge at its native boundary (fakeShell.ts:
// `window.__velko` before any page script): the page hands its bindings to
// "hotkeys_set" exactly as in the shell, the test raises the shell's "hotkey"
// events, and "app_audio_start" streams the chosen program's tone over the
// page's channel. Everything past the bridge is the real page: keybinds,
// voice engine, share popover, pcm-player worklet, media server, and mira in
// a second chromium listening.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import type { Page } from 'playwright-core';
import { hearsUntil, levelAt, loudest, writeToneWav } from '../lib/media.ts';
import { installFakeShell, type FakeAudioApp } from './fakeShell.ts';
import {
  launchMediaBrowser,
  newContext,
  PAGES,
  servePage,
  startTestServer,
  Teardown,
  type TestServer,
  until,
} from './harness.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let mediaDir: string;

const MIC_HZ = { demo: 440, mira: 880 };
const APPS: FakeAudioApp[] = [
  { pid: 4101, name: 'Alpha', active: true, hz: 1500 },
  { pid: 4102, name: 'Beta', active: false, hz: 2500 },
];
const BACKQUOTE_VK = 192;

interface Person {
  page: Page;
  id: string;
}

async function person(login: 'demo' | 'mira', shell: boolean): Promise<Person> {
  const wav = join(mediaDir, `${login}.wav`);
  writeToneWav(wav, MIC_HZ[login]);
  const browser = await launchMediaBrowser(teardown, login, wav);
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 15_000 });
  if (shell)
    await context.addInitScript(installFakeShell, {
      apps: APPS,
      storage: { 'qn.voice': JSON.stringify({ inputMode: 'ptt', pttReleaseMs: 200 }) },
    });
  const page = await context.newPage();
  page.on('console', (m) => {
    if ((m.type() === 'error' || m.type() === 'warning') && !/rtc\/v1|status of 404|v1 RTC path/.test(m.text()))
      process.stderr.write(`[${login}] ${m.text()}\n`);
  });
  await page.goto(`${pageUrl}index.html?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((login) => (window as any).__frame.authenticate('login', { login, password: 'velko-demo' }), login);
  await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
  const id = await page.evaluate(() => (window as any).__frame.appStore.getState().me.id as string);
  return { page, id };
}

let demo: Person;
let mira: Person;
let owls: string;
let lounge: string;

const open = (p: Person, channelId: string) =>
  p.page.evaluate(([s, c]) => (window as any).__frame.layoutActions.openChannel(s, c), [owls, channelId] as const);
const waitConnected = (p: Person) =>
  until(p.page, 'connected', () => (window as any).__voice?.debugState.status === 'connected', 25_000);
const shellBinds = (p: Person) =>
  p.page.evaluate(() => (window as any).__fakeShell.state.binds) as Promise<{ id: number; vk: number; ctrl: boolean }[]>;
const hotkey = (p: Person, id: number, down: boolean) =>
  p.page.evaluate(([id, down]) => (window as any).__fakeShell.emit('hotkey', { id, down }), [id, down] as const);

before(async () => {
  mediaDir = mkdtempSync(join(tmpdir(), 'velko-keys-'));
  pageUrl = (await servePage(PAGES.frame, teardown)).url;
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
  demo = await person('demo', true);
  mira = await person('mira', false);
  ({ owls, lounge } = await demo.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    const ch = Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!;
    return { owls: space.id as string, lounge: ch.id as string };
  }));
});

after(() => teardown.run());

describe('system-wide voice keys through the shell boundary', () => {
  it('push to talk held in "another program" is heard by the peer; a mode switch mid-hold leaves it silent; a press key mutes', async () => {
    // Out of voice and with no call ringing, the shell watches nothing.
    await until(demo.page, 'first hotkeys_set', () =>
      (window as any).__fakeShell.state.calls.some((c: any) => c.cmd === 'hotkeys_set'),
    );
    assert.deepEqual(await shellBinds(demo), []);

    await open(mira, lounge);
    await mira.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(mira);
    await open(demo, lounge);
    await demo.page.getByRole('button', { name: 'Join voice' }).click();
    await waitConnected(demo);

    // In voice, in push-to-talk mode: push to talk, mute and deafen go to the shell.
    await until(demo.page, 'voice keys sent', () => (window as any).__fakeShell.state.binds.length >= 3);
    const binds = await shellBinds(demo);
    const ptt = binds.find((b) => b.vk === BACKQUOTE_VK && !b.ctrl);
    assert.ok(ptt, JSON.stringify(binds));
    assert.deepEqual(
      binds.map((b) => b.vk).sort((x, y) => x - y),
      [72, 77, BACKQUOTE_VK],
    );

    await until(
      mira.page,
      'demo’s audio element',
      (u) => !!document.querySelector(`[data-voice-audio] [data-user-id="${u}"]`),
      20_000,
      demo.id,
    );
    await hearsUntil(mira.page, demo.id, [440], (h) => loudest(h) < -60, 'silent before the key');
    await hotkey(demo, ptt.id, true);
    const talking = await hearsUntil(mira.page, demo.id, [440], (h) => loudest(h) > -40, 'heard while held');
    assert.ok(levelAt(talking, 440) > -60, JSON.stringify(talking));
    await hotkey(demo, ptt.id, false);
    await hearsUntil(mira.page, demo.id, [440], (h) => loudest(h) < -60, 'silent after the release delay');

    // Held, then voice activity chosen: the shell no longer watches push to talk;
    // the key let go meanwhile still ends it, so going back to push to talk is silent.
    await hotkey(demo, ptt.id, true);
    await hearsUntil(mira.page, demo.id, [440], (h) => loudest(h) > -40, 'heard while held again');
    await demo.page.evaluate(() => (window as any).__frame.voiceSettings.set('inputMode', 'vad'));
    await until(
      demo.page,
      'push to talk withdrawn',
      (vk) => !(window as any).__fakeShell.state.binds.some((b: any) => b.vk === vk),
      5000,
      BACKQUOTE_VK,
    );
    // The release of the withdrawn binding arrives after the set changed, as the shell sends it.
    await hotkey(demo, ptt.id, false);
    await demo.page.evaluate(() => (window as any).__frame.voiceSettings.set('inputMode', 'ptt'));
    await until(
      demo.page,
      'push to talk sent again',
      (vk) => (window as any).__fakeShell.state.binds.some((b: any) => b.vk === vk),
      5000,
      BACKQUOTE_VK,
    );
    await hearsUntil(mira.page, demo.id, [440], (h) => loudest(h) < -60, 'silent after the mode switch');

    // A press key: toggle mute reaches the call and the peer sees the flag.
    const mute = (await shellBinds(demo)).find((b) => b.vk === 77)!;
    await hotkey(demo, mute.id, true);
    await hotkey(demo, mute.id, false);
    await until(mira.page, 'demo muted', (u) => (window as any).__voice.debugState.states[u]?.selfMute === true, 10_000, demo.id);
    await hotkey(demo, mute.id, true);
    await hotkey(demo, mute.id, false);
    await until(
      mira.page,
      'demo unmuted',
      (u) => (window as any).__voice.debugState.states[u]?.selfMute === false,
      10_000,
      demo.id,
    );
  });

  it('the "Just one app" list is one Tab stop: the arrows, Home and End move the focus among the programs, Enter chooses', async () => {
    const page = demo.page;
    const share = page.locator('section button[aria-label="Share your screen"]').first();
    await share.focus();
    await page.keyboard.press('Enter');
    const popover = page.getByRole('dialog', { name: 'Share your screen' });
    await until(page, 'the focus on "Go live"', () => document.activeElement?.textContent === 'Go live', 5000);
    const list = popover.getByRole('listbox', { name: 'Just one app' });
    await list.getByRole('option', { name: 'Beta' }).waitFor();
    const focused = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        return e?.getAttribute('role') === 'option' ? `option ${e.textContent}` : (e?.textContent ?? '');
      });
    const selected = () => list.getByRole('option').evaluateAll((els) => els.map((e) => e.getAttribute('aria-selected')));
    assert.deepEqual(await list.getByRole('option').evaluateAll((els) => els.map((e) => (e as HTMLElement).tabIndex)), [0, -1]);
    // Back from "Go live" into the list: its one stop, the first program while none is chosen.
    for (let i = 0; i < 8 && !(await focused()).startsWith('option'); i++) await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'option Alpha');
    for (const [key, to] of [
      ['ArrowDown', 'Beta'],
      ['ArrowDown', 'Alpha'],
      ['ArrowUp', 'Beta'],
      ['Home', 'Alpha'],
      ['End', 'Beta'],
    ]) {
      await page.keyboard.press(key);
      assert.equal(await focused(), `option ${to}`, `${key} → ${to}`);
    }
    // The arrows move the focus alone: the choice is still all but Velko.
    assert.deepEqual(await selected(), ['false', 'false']);
    assert.equal(await popover.getByRole('radio', { name: 'All (but Velko)' }).getAttribute('aria-checked'), 'true');
    await page.keyboard.press('Enter');
    assert.deepEqual(await selected(), ['false', 'true']);
    assert.equal(await popover.getByRole('radio', { name: 'All (but Velko)' }).getAttribute('aria-checked'), 'false');
    // Out and back in, the stop is the chosen program; on from it, Tab leaves the list.
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'No sound');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'option Beta');
    await page.keyboard.press('Tab');
    assert.ok(!(await focused()).startsWith('option'), `Tab left the list for ${await focused()}`);
    // Nothing is kept without "Go live".
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
  });

  it('the share popover lists the programs with sound; sharing "Alpha" lets the viewer hear Alpha alone, stopping stops the capture, leaving withdraws the keys', async () => {
    await demo.page.locator('section button[aria-label="Share your screen"]').first().click();
    const popover = demo.page.getByRole('dialog', { name: 'Share your screen' });
    await popover
      .getByText('60 FPS is best for games, 15–30 FPS keeps text sharp. Pick an app to share only its sound.')
      .waitFor();
    // Nothing stored: all but Velko is the starting choice.
    assert.equal(await popover.getByRole('radio', { name: 'All (but Velko)' }).getAttribute('aria-checked'), 'true');
    const list = popover.getByRole('listbox', { name: 'Just one app' });
    await list.getByRole('option', { name: 'Alpha' }).waitFor();
    assert.deepEqual(
      await list
        .getByRole('option')
        .evaluateAll((els) => els.map((e) => [e.textContent, e.querySelector('[data-lit]')?.getAttribute('data-lit')])),
      [
        ['Alpha', '1'],
        ['Beta', '0'],
      ],
    );
    await list.getByRole('option', { name: 'Alpha' }).click();
    assert.equal(await list.getByRole('option', { name: 'Alpha' }).getAttribute('aria-selected'), 'true');
    assert.equal(await popover.getByRole('radio', { name: 'All (but Velko)' }).getAttribute('aria-checked'), 'false');
    await popover.getByRole('button', { name: 'Go live' }).click();
    await demo.page.locator('section button[aria-label="Stop streaming"]').first().waitFor();

    const start = await demo.page.evaluate(() =>
      (window as any).__fakeShell.state.calls.find((c: any) => c.cmd === 'app_audio_start'),
    );
    assert.equal(start.args.pid, 4101);
    assert.equal(start.args.exclude, false);
    assert.equal(typeof start.args.onData.__channel, 'number');
    const stored = await demo.page.evaluate(() => JSON.parse(localStorage.getItem('qn.voice') ?? '{}').stream);
    assert.deepEqual(
      { audio: stored?.audio, audioFrom: stored?.audioFrom },
      { audio: true, audioFrom: { kind: 'app', name: 'Alpha' } },
    );

    // A share's sound comes with watching it: mira watches demo's stream.
    const tile = mira.page.locator(`section [role="group"][data-stream-user-id="${demo.id}"]`);
    await tile.getByText('Watch stream').waitFor();
    await tile.click();

    // Demo's microphone is closed (push to talk, no key held): what mira hears of demo is the share's sound.
    const heard = await hearsUntil(mira.page, demo.id, [1500, 2500, 440], (h) => levelAt(h, 1500) > -50, 'mira hears Alpha');
    const alpha = levelAt(heard, 1500);
    assert.ok(alpha - levelAt(heard, 2500) >= 40, `Beta is 40 dB down: ${JSON.stringify(heard)}`);
    assert.ok(alpha - levelAt(heard, 440) >= 40, `no microphone: ${JSON.stringify(heard)}`);

    await demo.page.locator('section button[aria-label="Stop streaming"]').first().click();
    await until(demo.page, 'capture stopped', () => {
      const s = (window as any).__fakeShell.state;
      return s.capture === null && s.calls.some((c: any) => c.cmd === 'app_audio_stop');
    });

    // Out of voice again, the shell watches nothing.
    await demo.page.locator('section button[aria-label="Disconnect"]').first().click();
    await until(demo.page, 'keys withdrawn', () => (window as any).__fakeShell.state.binds.length === 0);
  });
});
