// One person in voice for the browser suites and benchmarks: a chromium of
// their own (the fake camera colour and microphone tone are launch flags),
// signed in on the frame page against the test server.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { writeColourY4m, writeToneWav, type Rgb } from '../lib/media.ts';
import { launchMediaBrowser, newContext, Teardown, until } from './harness.ts';

export interface Person {
  page: Page;
  id: string;
  name: string;
  /** The gateway frames the page sent (>) and received (<), newest last, heartbeats left out: what a failing case prints. */
  gateway: string[];
}

const GATEWAY_FRAMES_KEPT = 300;

/** Keeps the page's gateway traffic, clipped, from its first socket on. */
function recordGateway(page: Page): string[] {
  const frames: string[] = [];
  const note = (line: string) => {
    frames.push(`${new Date().toISOString().slice(11, 23)} ${line.slice(0, 400)}`);
    if (frames.length > GATEWAY_FRAMES_KEPT) frames.shift();
  };
  page.on('websocket', (ws) => {
    if (ws.url().includes('/media')) return;
    const frame = (dir: string) => (f: { payload: string | Buffer }) => {
      const text = String(f.payload);
      if (!/"op":"heartbeat/.test(text)) note(`${dir} ${text}`);
    };
    note(`open ${ws.url().replace(/\?.*/, '')}`);
    ws.on('framesent', frame('>'));
    ws.on('framereceived', frame('<'));
    ws.on('close', () => note('closed'));
  });
  return frames;
}

export interface PersonOptions {
  login: string;
  /** The frame page's address (ends with "/"). */
  pageUrl: string;
  serverUrl: string;
  teardown: Teardown;
  /** Where the capture files go. */
  mediaDir: string;
  /** Microphone tone. */
  hz: number;
  /** Camera colour (no camera file without one). */
  colour?: Rgb;
  /** Records every camera track the page gets in `window.__cameraTracks`. */
  recordCameraTracks?: boolean;
  /** Console lines left out of the test's output. */
  quietConsole?: RegExp;
  /** Runs in the page before any of its own scripts (a benchmark's counters). */
  initScript?: () => void;
}

export async function signedInPerson(o: PersonOptions): Promise<Person> {
  const wav = join(o.mediaDir, `${o.login}.wav`);
  writeToneWav(wav, o.hz);
  const video: string[] = [];
  if (o.colour) {
    const y4m = join(o.mediaDir, `${o.login}.y4m`);
    writeColourY4m(y4m, o.colour);
    video.push(`--use-file-for-fake-video-capture=${y4m}`);
  }
  const browser = await launchMediaBrowser(o.teardown, o.login, wav, video);
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 }, timeoutMs: 15_000 });
  if (o.recordCameraTracks) {
    await context.addInitScript(() => {
      const md = navigator.mediaDevices;
      const original = md.getUserMedia.bind(md);
      (window as any).__cameraTracks = [];
      md.getUserMedia = async (c) => {
        const s = await original(c);
        (window as any).__cameraTracks.push(...s.getVideoTracks());
        return s;
      };
    });
  }
  if (o.initScript) await context.addInitScript(o.initScript);
  const page = await context.newPage();
  const gateway = recordGateway(page);
  page.on('console', (m) => {
    if ((m.type() === 'error' || m.type() === 'warning') && !(o.quietConsole?.test(m.text()) ?? false))
      process.stderr.write(`[${o.login}] ${m.text()}\n`);
  });
  await page.goto(`${o.pageUrl}index.html?server=${encodeURIComponent(o.serverUrl)}`);
  await page.waitForSelector('html[data-ready="1"]');
  await page.evaluate((login) => (window as any).__frame.authenticate('login', { login, password: 'velko-demo' }), o.login);
  await page.waitForSelector('nav[aria-label="Spaces"] [data-space-id]');
  const { id, name } = await page.evaluate(() => {
    const me = (window as any).__frame.appStore.getState().me;
    return { id: me.id as string, name: (me.displayName ?? me.username) as string };
  });
  return { page, id, name, gateway };
}

/** Opens voice channel `channelId` in its Space, joins it with a click and waits until connected there. */
export async function joinVoice(p: Person, channelId: string): Promise<void> {
  await p.page.evaluate((c) => {
    const f = (window as any).__frame;
    f.layoutActions.openChannel(f.appStore.getState().channels[c].spaceId, c);
  }, channelId);
  await p.page.getByRole('button', { name: /Join voice|Switch to this channel/ }).click();
  await until(
    p.page,
    'connected',
    (c) => (window as any).__voice?.debugState.status === 'connected' && (window as any).__voice.debugState.channelId === c,
    30_000,
    channelId,
  );
}
