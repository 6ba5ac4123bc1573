// Voice in real browsers against the chat test server and its media server:
// one chromium per participant, each capturing its own generated tone.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium, type Page } from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS, PAGES, Teardown, newContext, servePage, startTestServer, until, withTimeout, type TestServer } from './harness.ts';

const teardown = new Teardown();
let server: TestServer;
let pageUrl: string;
let wavDir: string;

/** A mono 48 kHz 16-bit WAV of a sine at `hz`, `seconds` long (the capture loops it). */
function toneWav(path: string, hz: number, seconds = 4, amp = 0.5): void {
  const rate = 48000;
  const n = rate * seconds;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(amp * 32767 * Math.sin((2 * Math.PI * hz * i) / rate)), 44 + i * 2);
  writeFileSync(path, buf);
}

/** A participant: its own browser, since the capture file is a launch flag. */
async function participant(login: string, wav: string): Promise<{ page: Page; id: string }> {
  const browser = await withTimeout(
    'chromium launch',
    30_000,
    chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      timeout: 30_000,
      args: [
        ...CHROMIUM_ARGS,
        '--use-fake-device-for-media-stream',
        '--use-fake-ui-for-media-stream',
        `--use-file-for-fake-audio-capture=${wav}`,
        '--allow-loopback-in-peer-connection',
        '--autoplay-policy=no-user-gesture-required',
      ],
    }),
  );
  teardown.add(`chromium of ${login}`, () => withTimeout('browser close', 8000, browser.close()));
  const context = await newContext(browser, { timeoutMs: 20_000 });
  const page = await context.newPage();
  page.on('console', (m) => {
    // The library first tries a newer signalling path that this server answers with 404: expected noise.
    if ((m.type() === 'error' || m.type() === 'warning') && !/rtc\/v1|status of 404|v1 RTC path/.test(m.text())) process.stderr.write(`[${login}] ${m.text()}\n`);
  });
  await page.goto(`${pageUrl}?server=${encodeURIComponent(server.url)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((login) => (window as any).__vt.authenticate('login', { login, password: 'velko-demo' }), login);
  await until(page, `${login} connected`, () => (window as any).__vt.gateway.state === 'connected', 15_000);
  const id = await page.evaluate(() => (window as any).__vt.appStore.getState().me.id as string);
  return { page, id };
}

const joinVoice = (p: Page, channelId: string) => p.evaluate((id) => (window as any).__vt.join(id), channelId);
const heard = (p: Page, userId: string) =>
  p.evaluate((u) => {
    const el = (window as any).__vt.audioOf(u);
    return el ? (window as any).__vt.listen(el) : null;
  }, userId) as Promise<{ hz: number; db: number } | null>;

before(async () => {
  wavDir = mkdtempSync(join(tmpdir(), 'velko-voice-'));
  toneWav(join(wavDir, 'a440.wav'), 440);
  toneWav(join(wavDir, 'a880.wav'), 880);
  pageUrl = (await servePage(PAGES.voice, teardown)).url;
  server = await startTestServer();
  teardown.add('test server', () => server.stop());
});

after(() => teardown.run());

describe('voice between two browsers', () => {
  it('each hears the other’s tone through the media server, asked with dtx and red', async () => {
    const demo = await participant('demo', join(wavDir, 'a440.wav'));
    const mira = await participant('mira', join(wavDir, 'a880.wav'));
    const lounge = await demo.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Lounge' && c.type === 'voice')!.id as string;
    });
    await joinVoice(demo.page, lounge);
    await joinVoice(mira.page, lounge);
    for (const p of [demo.page, mira.page]) {
      await until(p, 'voice connected', () => (window as any).__vt.voiceStateStore.getState().status === 'connected', 20_000);
    }
    await until(demo.page, 'mira’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, mira.id);
    await until(mira.page, 'demo’s audio element', (u) => !!(window as any).__vt.audioOf(u), 20_000, demo.id);

    // The tone decoded on the other side, at its own frequency.
    let a = await heard(demo.page, mira.id);
    let b = await heard(mira.page, demo.id);
    for (let i = 0; i < 20 && !(a && b && a.db > -40 && b.db > -40); i++) {
      await new Promise((r) => setTimeout(r, 250));
      a = await heard(demo.page, mira.id);
      b = await heard(mira.page, demo.id);
    }
    assert.ok(a && Math.abs(a.hz - 880) < 30, `demo hears ${JSON.stringify(a)}`);
    assert.ok(b && Math.abs(b.hz - 440) < 30, `mira hears ${JSON.stringify(b)}`);

    const { rooms } = await server.control<any>('GET', '/media/rooms');
    const room = rooms.find((r: any) => r.name === lounge);
    const mic = room.participants.find((p: any) => p.identity === demo.id).tracks.find((t: any) => t.source === 'MICROPHONE');
    assert.equal(mic.disableDtx, false);
    assert.equal(mic.disableRed, false);
  });
});
