// Glass to glass (see README.md): a colour window on the shell's X screen
// flips colour; the time until the viewer (mira, Chromium, through the test
// server's media server) presents a frame of the new colour, against the time
// until the same capture, sent over a peer-connection pair inside the shell's
// own page, presents it. Both are read by pixel at each presented frame
// (requestVideoFrameCallback) in the same flips.
//
//   node --import tsx bench/video/glass.ts [--flips 30]
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage, until } from '../../tests/browser/harness.ts';
import { signedInPerson } from '../../tests/browser/voicePeople.ts';
import { sleep, type CdpClient } from '../../tests/lib/cdp.ts';
import { Managed } from '../../tests/lib/procs.ts';
import { addFeedMicrophone, startPulse } from '../../tests/lib/pulse.ts';
import { REPO_ROOT, Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { asRemoteServer, startTestServer } from '../../tests/lib/testserver.ts';
import { World } from '../../tests/lib/world.ts';
import {
  clickOn,
  findChannelRow,
  signInThroughForm,
  SIDEBAR_CHANNELS,
  SIDEBAR_DMS,
  waitForSelector,
} from '../../tests/shell/start-page.ts';
import { goLive } from './shellShare.ts';

const { values } = parseArgs({ options: { flips: { type: 'string', default: '30' } } });
const FLIPS = Number(values.flips);
const SCREEN = { width: 1920, height: 1080 };
const PATCH = { x: 1620, y: 780, width: 300, height: 300 };
const COLOURS = ['#e01ec8', '#1ec8e0'];
const teardown = new Teardown();

/**
 * Page code: `window.__glass.watch(video)` reads the patch's middle on every presented
 * frame of `video`; `expect([r,g,b])` arms it, and `seen` is the epoch time (ms) of the
 * first frame near that colour, or null.
 */
const DETECTOR = `(() => {
  const region = ${JSON.stringify({
    x: (PATCH.x + 75) / SCREEN.width,
    y: (PATCH.y + 75) / SCREEN.height,
    w: (PATCH.width - 150) / SCREEN.width,
    h: (PATCH.height - 150) / SCREEN.height,
  })};
  const canvas = document.createElement('canvas');
  canvas.width = 4;
  canvas.height = 4;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const g = { want: null, seen: null };
  g.expect = (rgb) => { g.want = rgb; g.seen = null; };
  g.watch = (video) => {
    const tick = (now, meta) => {
      if (g.want && g.seen === null && video.videoWidth) {
        const w = video.videoWidth, h = video.videoHeight;
        ctx.drawImage(video, w * region.x, h * region.y, w * region.w, h * region.h, 0, 0, 4, 4);
        const px = ctx.getImageData(0, 0, 4, 4).data;
        const mean = [0, 1, 2].map((c) => { let s = 0; for (let i = c; i < px.length; i += 4) s += px[i]; return s / 16; });
        if (mean.every((v, i) => Math.abs(v - g.want[i]) <= 40)) g.seen = performance.timeOrigin + (meta.expectedDisplayTime ?? now);
      }
      video.requestVideoFrameCallback(tick);
    };
    video.requestVideoFrameCallback(tick);
  };
  window.__glass = g;
  return true;
})()`;

const rgbOf = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const sorted = (v: number[]) => [...v].sort((a, b) => a - b);
const pct = (v: number[], p: number) => sorted(v)[Math.min(v.length - 1, Math.max(0, Math.ceil(v.length * p) - 1))];

async function main(): Promise<void> {
  if (!shellBuilt()) throw new Error(`the shell is not built (${shellBinary()})`);
  const loads = [loadavg()[0]];
  const server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const world = await World.create({ keyring: true, label: 'glass', screen: `${SCREEN.width}x${SCREEN.height}x24` });
  teardown.add('world', () => world.dispose());
  await startPulse(world);
  await addFeedMicrophone(world);

  // Mira waits in the Lounge.
  const mediaDir = mkdtempSync(join(tmpdir(), 'velko-bench-glass-'));
  const pageUrl = (await servePage(PAGES.frame, teardown)).url;
  const mira = await signedInPerson({
    login: 'mira',
    hz: 880,
    pageUrl,
    serverUrl: server.url,
    teardown,
    mediaDir,
    quietConsole: /./,
  });
  const lounge = await mira.page.evaluate(() => {
    const f = (window as any).__frame;
    const s = f.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    const c = Object.values(s.channels as Record<string, any>).find((x) => x.spaceId === space.id && x.name === 'Lounge')!;
    f.layoutActions.openChannel(space.id, c.id);
    return c.id as string;
  });
  await mira.page.getByRole('button', { name: 'Join voice' }).click();
  await until(mira.page, 'mira connected', () => (window as any).__voice?.debugState.status === 'connected', 30_000);

  // The shell joins, keeping a hold of the capture its share makes.
  const remote = asRemoteServer(server);
  const shell = await Shell.launch(world, { args: remote.shellArgs });
  teardown.add('shell', () => shell.stop());
  const page: CdpClient = await shell.waitForPage(60_000);
  await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
  await waitForSelector(page, SIDEBAR_DMS, 60_000);
  if ((await findChannelRow(page, 'Lounge')) !== lounge) throw new Error('no Lounge row');
  await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${lounge}"]`);
  await page.waitForExpression(`window.__voice?.debugState.status === 'connected'`, 30_000, 'the shell in voice');
  const demoId = await mira.page.evaluate(
    () =>
      Object.values((window as any).__frame.appStore.getState().users as Record<string, any>).find((u) => u.username === 'demo')!
        .id as string,
  );
  await page.evaluate(`(() => {
    const md = navigator.mediaDevices;
    const original = md.getDisplayMedia.bind(md);
    md.getDisplayMedia = async (c) => { const s = await original(c); window.__capture = s; return s; };
    return true;
  })()`);

  const patch = world.adopt(
    new Managed(
      'colour patch',
      '/usr/bin/python3',
      [join(REPO_ROOT, 'tests/lib/colour_patch.py'), ...[PATCH.x, PATCH.y, PATCH.width, PATCH.height].map(String), COLOURS[0]],
      { env: world.env },
    ),
  );
  await patch.waitForLine(/^ready \d+/, 15_000);

  await goLive(page, world, '1080p', '30 FPS');
  await page.waitForExpression('!!window.__capture', 20_000, 'the capture');

  // The reference: the same capture over a peer-connection pair in the shell's page.
  await page.evaluate(`(async () => {
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    const video = document.createElement('video');
    video.muted = true;
    video.autoplay = true;
    video.style.cssText = 'position:fixed;left:0;bottom:0;width:192px;height:108px;z-index:9999';
    document.body.append(video);
    b.ontrack = (e) => { video.srcObject = new MediaStream([e.track]); };
    a.addTrack(window.__capture.getVideoTracks()[0].clone());
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    window.__reference = video;
    return true;
  })()`);
  await page.evaluate(DETECTOR);
  await page.evaluate('window.__glass.watch(window.__reference), true');

  // Mira watches at Auto; the top layer comes once the shell's bandwidth estimate allows it.
  await mira.page.evaluate((u) => (window as any).__voice.watch(u, true), demoId);
  const miraHeight = () =>
    mira.page.evaluate((u) => document.querySelector<HTMLVideoElement>(`video[data-stream-of="${u}"]`)?.videoHeight ?? 0, demoId);
  const topBy = Date.now() + 60_000;
  while ((await miraHeight()) < SCREEN.height && Date.now() < topBy) await sleep(500);
  await mira.page.evaluate(DETECTOR);
  await mira.page.evaluate((u) => {
    (window as any).__glass.watch(document.querySelector(`video[data-stream-of="${u}"]`));
  }, demoId);
  const heights = { viewer: await miraHeight(), reference: await page.evaluate<number>('window.__reference.videoHeight') };

  const viewer: number[] = [];
  const reference: number[] = [];
  let missed = 0;
  for (let i = 1; i <= FLIPS; i++) {
    const colour = COLOURS[i % 2];
    const rgb = JSON.stringify(rgbOf(colour));
    await Promise.all([
      page.evaluate(`window.__glass.expect(${rgb}), true`),
      mira.page.evaluate(`window.__glass.expect(${rgb}), true`),
    ]);
    const shown = patch.waitForLine(new RegExp(`^shown ${colour} `), 5000);
    patch.child.stdin!.write(`${colour}\n`);
    const at = Number((await shown).split(' ')[2]);
    const seen = async (read: () => Promise<number | null>) => {
      const end = Date.now() + 5000;
      for (;;) {
        const t = await read();
        if (t !== null || Date.now() > end) return t;
        await sleep(50);
      }
    };
    const [v, r] = await Promise.all([
      seen(() => mira.page.evaluate(() => (window as any).__glass.seen as number | null)),
      seen(() => page.evaluate<number | null>('window.__glass.seen')),
    ]);
    if (v === null || r === null) missed++;
    else {
      viewer.push(v - at);
      reference.push(r - at);
    }
    if (i % 10 === 0) loads.push(loadavg()[0]);
    await sleep(400 + Math.random() * 300);
  }
  if (!viewer.length) throw new Error(`no flip seen by both (${missed} missed)`);
  const line = (v: number[]) => `p50 ${pct(v, 0.5).toFixed(1)} ms, p95 ${pct(v, 0.95).toFixed(1)} ms`;
  console.log(
    `glass to glass, ${SCREEN.width}×${SCREEN.height} screen shared at 1080p30, ${viewer.length} flips seen by both (${missed} missed); load average ${loads.map((x) => x.toFixed(1)).join(', ')}`,
  );
  console.log(`frames: viewer ${heights.viewer} lines, reference ${heights.reference} lines`);
  console.log(`reference (peer-connection pair in the shell's page): ${line(reference)}`);
  console.log(`shell → media server → Chromium:                  ${line(viewer)}`);
  console.log(
    `p95 difference ${(pct(viewer, 0.95) - pct(reference, 0.95)).toFixed(1)} ms (goal ≤ +20 ms; absolute goal < 150 ms at 1080p30)`,
  );
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => teardown.run());
