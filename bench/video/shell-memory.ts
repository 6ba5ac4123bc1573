// The shell's memory with video (see README.md): the real shell under Xvfb in the
// Lounge with three Chromium participants; its process tree's RSS in a voice-only
// phase (the reference), then sharing its 1920×1080 screen at 1080p30 (watched by one
// participant) with four cameras on (the shell's own 1080p file camera and the three
// participants' cameras), then voice only again, sampled every few seconds in the
// same run and summed up minute by minute.
//
//   node --import tsx bench/video/shell-memory.ts [--voice-s 60] [--cameras-s 180]   (the goal's run: --cameras-s 600)
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage } from '../../tests/browser/harness.ts';
import { joinVoice, signedInPerson, type Person } from '../../tests/browser/voicePeople.ts';
import { sleep } from '../../tests/lib/cdp.ts';
import { writeColourY4m } from '../../tests/lib/media.ts';
import { startPulse } from '../../tests/lib/pulse.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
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
import { round, sampleTree } from '../shell-start/run.ts';
import { goLive } from './shellShare.ts';

const { values } = parseArgs({
  options: { 'voice-s': { type: 'string', default: '60' }, 'cameras-s': { type: 'string', default: '180' } },
});
const VOICE_S = Number(values['voice-s']);
const CAMERAS_S = Number(values['cameras-s']);
const SAMPLE_MS = 5000;
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** RSS of the shell's process tree (MiB), every SAMPLE_MS for `seconds`. */
async function samples(root: number, seconds: number): Promise<number[]> {
  const out: number[] = [];
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    out.push(round(sampleTree(root).rssKiB / 1024));
    await sleep(SAMPLE_MS);
  }
  return out;
}

async function main(): Promise<void> {
  if (!shellBuilt()) throw new Error(`the shell is not built (${shellBinary()})`);
  const loads = [loadavg()[0]];
  const dir = mkdtempSync(join(tmpdir(), 'velko-bench-video-memory-'));
  const camera = join(dir, 'shell.y4m');
  writeColourY4m(camera, [200, 120, 40], 1920, 1080, 3);
  const server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const world = await World.create({ keyring: true, label: 'video-memory', screen: '1920x1080x24' });
  teardown.add('world', () => world.dispose());
  await startPulse(world);

  const pageUrl = (await servePage(PAGES.frame, teardown)).url;
  const people: Person[] = [];
  for (const [login, hz, colour] of [
    ['mira', 880, [40, 60, 220]],
    ['kai', 660, [40, 200, 60]],
    ['noor', 550, [220, 200, 40]],
  ] as const) {
    people.push(
      await signedInPerson({
        login,
        hz,
        colour: [...colour],
        pageUrl,
        serverUrl: server.url,
        teardown,
        mediaDir: dir,
        quietConsole: /./,
      }),
    );
  }
  const lounge = await people[0].page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!
      .id as string;
  });
  for (const p of people) await joinVoice(p, lounge);

  // Tests and benchmarks only: the engine's fake devices, with a 1080p file as the camera.
  const remote = asRemoteServer(server);
  const shell = await Shell.launch(world, {
    args: [...remote.shellArgs, '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${camera}`],
  });
  teardown.add('shell', () => shell.stop());
  const page = await shell.waitForPage(60_000);
  await signInThroughForm(page, remote.address, 'demo', 'velko-demo');
  await waitForSelector(page, SIDEBAR_DMS, 60_000);
  if ((await findChannelRow(page, 'Lounge')) !== lounge) throw new Error('no Lounge row');
  await clickOn(page, `${SIDEBAR_CHANNELS} [data-channel-id="${lounge}"]`);
  await page.waitForExpression(`window.__voice?.debugState.status === 'connected'`, 30_000, 'the shell in voice');

  const cameras = async (on: boolean) => {
    for (const p of people) {
      const now = await p.page.evaluate(() => (window as any).__voice.debugState.cameraOn as boolean);
      if (now !== on) await p.page.evaluate(() => (window as any).__voice.toggleCamera());
    }
    if ((await page.evaluate<boolean>('window.__voice.debugState.cameraOn')) !== on) {
      // Not awaited in the page: a 1080p camera can take longer to start than one evaluation may.
      await page.evaluate('void window.__voice.toggleCamera(), true');
    }
    // Until the shell shows the three others' cameras (or none).
    await page.waitForExpression(
      `document.querySelectorAll('section [role="group"][data-user-id] video').length ${on ? '>= 4' : '=== 0'}`,
      60_000,
      `cameras ${on ? 'on' : 'off'}`,
    );
  };

  const demoId = await people[0].page.evaluate(
    () =>
      (Object.values((window as any).__frame.appStore.getState().users) as any[]).find((u) => u.username === 'demo')!
        .id as string,
  );
  /** The shell's 1080p30 share, watched by mira at Auto (or stopped). */
  const share = async (on: boolean) => {
    if (!on) {
      await page.evaluate('void window.__voice.stopShare(), true');
      await page.waitForExpression('window.__voice.debugState.sharing === false', 20_000, 'the share stopped');
      return;
    }
    await goLive(page, world, '1080p', '30 FPS');
    await people[0].page.evaluate((u) => (window as any).__voice.watch(u, true), demoId);
    await people[0].page.waitForFunction(
      (u) => (document.querySelector<HTMLVideoElement>(`video[data-stream-of="${u}"]`)?.videoHeight ?? 0) > 0,
      demoId,
      { timeout: 60_000 },
    );
  };

  await sleep(10_000);
  const voice = await samples(shell.pid, VOICE_S);
  loads.push(loadavg()[0]);
  await share(true);
  await cameras(true);
  const withCameras = await samples(shell.pid, CAMERAS_S);
  loads.push(loadavg()[0]);
  await cameras(false);
  await share(false);
  const after = await samples(shell.pid, VOICE_S);
  loads.push(loadavg()[0]);

  const half = withCameras.slice(Math.floor(withCameras.length / 2));
  const firstHalf = withCameras.slice(0, Math.floor(withCameras.length / 2));
  // Minute by minute: "flat after minute 2" reads as the later minutes' medians against minute 2's.
  const perMinute = 60_000 / SAMPLE_MS;
  const minutes: number[] = [];
  for (let i = 0; i < withCameras.length; i += perMinute) minutes.push(median(withCameras.slice(i, i + perMinute)));
  console.log(
    `shell RSS, Lounge with three Chromium participants; ${VOICE_S} s voice only, ${CAMERAS_S} s sharing 1080p30 (watched) with 4 cameras (shell 1080p file camera + 3), ${VOICE_S} s voice only; load average ${loads.map((x) => x.toFixed(1)).join(', ')}`,
  );
  console.log(`voice only (reference): median ${median(voice)} MiB`);
  console.log(
    `1080p share and 4 cameras: median ${median(withCameras)} MiB, +${round(median(withCameras) - median(voice))} MiB (goal ≤ +120); first half median ${median(firstHalf)}, second half ${median(half)} (flat: ${round(median(half) - median(firstHalf))} MiB)`,
  );
  console.log(
    `per minute (median MiB, over voice only): ${minutes.map((m, i) => `${i + 1}: ${m} (+${round(m - median(voice))})`).join(', ')}` +
      (minutes.length > 2
        ? `; after minute 2 ${round(Math.max(...minutes.slice(2)) - minutes[1])} MiB at most over minute 2`
        : ''),
  );
  console.log(`voice only again: median ${median(after)} MiB (${round(median(after) - median(voice))} MiB against the first)`);
  console.log(`samples every ${SAMPLE_MS / 1000} s: ${[...voice, '|', ...withCameras, '|', ...after].join(' ')}`);
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  // Everything worth closing is closed by then; a handle left open must not keep the run alive.
  .finally(() => teardown.run().then(() => process.exit()));
