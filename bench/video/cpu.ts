// Streamer CPU (see README.md): the CPU time of the streamer's whole Chromium (browser,
// renderer, GPU and utility processes, from /proc) over a fixed window while it shares a
// 1080p30 screen through the media server, against the same capture published as a
// single layer; rounds interleave the kinds.
//
//   node --import tsx bench/video/cpu.ts [--seconds 8] [--rounds 3]
import { readFileSync, readdirSync, mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, servePage, startTestServer } from '../../tests/browser/harness.ts';
import { joinVoice, signedInPerson, type Person } from '../../tests/browser/voicePeople.ts';
import { descendants } from '../../tests/lib/procs.ts';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '8' }, rounds: { type: 'string', default: '3' } },
});
const seconds = Number(values.seconds);
const rounds = Number(values.rounds);
const SETTLE_MS = 4000;
const TICKS = 100;
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The browser process of the Chromium whose fake microphone is `wav` (its children do not carry the flag). */
function browserRoot(wav: string): number {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const args = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0');
      if (args.some((a) => a.endsWith(wav)) && !args.some((a) => a.startsWith('--type='))) return Number(d);
    } catch {
      // Gone meanwhile.
    }
  }
  throw new Error(`no browser with ${wav}`);
}

function treeSeconds(root: number): number {
  let ticks = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(f[11]) + Number(f[12]); // utime, stime
    } catch {
      // Ended between listing and reading.
    }
  }
  return ticks / TICKS;
}

/** Waits until `viewer` presents the stream of `streamer` at `height` lines (a warning after 20 s). */
async function seesHeight(viewer: Page, streamer: string, height: number): Promise<void> {
  const t0 = Date.now();
  while (Date.now() - t0 < 20_000) {
    const h = await viewer.evaluate(
      (u) => document.querySelector<HTMLVideoElement>(`video[data-stream-of="${u}"]`)?.videoHeight ?? 0,
      streamer,
    );
    if (h === height) return;
    await sleep(250);
  }
  console.error(`warning: the viewer never saw ${height} lines`);
}

async function main(): Promise<void> {
  const mediaDir = mkdtempSync(join(tmpdir(), 'velko-bench-cpu-'));
  const pageUrl = (await servePage(PAGES.frame, teardown)).url;
  const server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const who = (login: string, hz: number) =>
    signedInPerson({ login, hz, pageUrl, serverUrl: server.url, teardown, mediaDir, quietConsole: /./ });
  const streamer = await who('demo', 440);
  const viewer = await who('mira', 880);
  const second = await who('kai', 660);
  // Chromium's fake display is 1280×720 unless asked for more: the share asks only a
  // maximum, so the streamer's capture asks 1080p outright.
  await streamer.page.evaluate(() => {
    const md = navigator.mediaDevices;
    const original = md.getDisplayMedia.bind(md);
    md.getDisplayMedia = (o?: DisplayMediaStreamOptions) => {
      const video = typeof o?.video === 'object' ? o.video : {};
      return original({ ...o, video: { ...video, width: { ideal: 1920 }, height: { ideal: 1080 } } });
    };
  });
  const root = browserRoot(join(mediaDir, 'demo.wav'));
  const lounge = await streamer.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!
      .id as string;
  });
  for (const p of [streamer, viewer, second]) await joinVoice(p, lounge);

  const watch = (p: Person, on: boolean, quality = 'auto') =>
    p.page.evaluate(
      ([u, w, q]) => {
        const v = (window as any).__voice;
        v.setStreamQuality(u, q);
        v.watch(u, w);
      },
      [streamer.id, on, quality] as const,
    );
  const goLive = async () => {
    await streamer.page.locator('section button[aria-label="Share your screen"]').first().click();
    const popover = streamer.page.getByRole('dialog', { name: 'Share your screen' });
    await popover.getByRole('radio', { name: '1080p' }).click();
    await popover.getByRole('radio', { name: '30 FPS' }).click();
    await popover.getByRole('button', { name: 'Go live' }).click();
    await streamer.page.locator('section button[aria-label="Stop streaming"]').first().waitFor({ timeout: 30_000 });
  };
  const stopLive = async () => {
    await streamer.page.locator('section button[aria-label="Stop streaming"]').first().click();
    await streamer.page.locator('section button[aria-label="Share your screen"]').first().waitFor({ timeout: 30_000 });
  };
  // The reference: the same capture and codec at the share's top bitrate, one layer.
  const publishSingle = () =>
    streamer.page.evaluate(async () => {
      const s = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: { ideal: 30, max: 30 } } });
      const track = s.getVideoTracks()[0];
      track.contentHint = 'detail';
      (window as any).__singleLayer = track;
      // The app shows the streamer its own share in its tile; the reference shows it too,
      // so the figures differ by the layers alone.
      const preview = document.createElement('video');
      Object.assign(preview, { muted: true, autoplay: true, playsInline: true, srcObject: new MediaStream([track]) });
      preview.style.cssText = 'position:fixed;right:0;bottom:0;width:480px;height:270px;z-index:99';
      preview.id = 'single-layer-preview';
      document.body.append(preview);
      await (window as any).__voice.room.localParticipant.publishTrack(track, {
        source: 'screen_share',
        videoCodec: 'h264',
        simulcast: false,
        screenShareEncoding: { maxBitrate: 5_000_000, maxFramerate: 30, priority: 'high' },
        degradationPreference: 'maintain-resolution',
      });
      return track.getSettings().height ?? 0;
    });
  const unpublishSingle = () =>
    streamer.page.evaluate(async () => {
      const track = (window as any).__singleLayer as MediaStreamTrack;
      await (window as any).__voice.room.localParticipant.unpublishTrack(track, true);
      document.getElementById('single-layer-preview')?.remove();
    });
  /** The layers the media server asks the streamer to encode (dynacast), for the round's line. */
  const encoded = async () => {
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    const t = rooms
      .find((r: any) => r.name === lounge)
      ?.participants.find((p: any) => p.identity === streamer.id)
      ?.tracks.find((x: any) => x.source === 'SCREEN_SHARE');
    return JSON.stringify(t?.enabledLayers ?? null);
  };
  const layers: Record<string, string> = {};
  const measure = async (kind: string) => {
    await sleep(SETTLE_MS);
    layers[kind] = await encoded();
    const from = treeSeconds(root);
    const t0 = performance.now();
    await sleep(seconds * 1000);
    return ((treeSeconds(root) - from) * 1000) / (performance.now() - t0);
  };

  type Kind = 'single' | 'auto' | 'all';
  const runs: Record<Kind, number[]> = { single: [], auto: [], all: [] };
  const loads: number[] = [];
  for (let r = 0; r < rounds; r++) {
    loads.push(loadavg()[0]);
    const singleFirst = r % 2 === 0;
    const single = async () => {
      const h = await publishSingle();
      if (h !== 1080) console.error(`warning: the single-layer capture is ${h} lines`);
      await sleep(1000);
      await watch(viewer, true);
      await seesHeight(viewer.page, streamer.id, 1080);
      runs.single.push(await measure('single'));
      await watch(viewer, false);
      await unpublishSingle();
      await sleep(1500);
    };
    const shared = async () => {
      await goLive();
      await watch(viewer, true);
      await seesHeight(viewer.page, streamer.id, 1080);
      runs.auto.push(await measure('auto'));
      // Every layer wanted: a second viewer at 720p beside the one at Auto (the lowest is always on).
      await watch(second, true, '720p');
      runs.all.push(await measure('all'));
      await Promise.all([watch(viewer, false), watch(second, false)]);
      await stopLive();
      await sleep(1500);
    };
    if (singleFirst) {
      await single();
      await shared();
    } else {
      await shared();
      await single();
    }
    console.error(
      `round ${r + 1}: single ${runs.single[r].toFixed(2)}, auto ${runs.auto[r].toFixed(2)} (layers ${layers.auto}), ` +
        `all ${runs.all[r].toFixed(2)} (layers ${layers.all}) cores`,
    );
  }
  const median = (v: number[]) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  const ref = median(runs.single);
  const show = (v: number[]) => v.map((x) => x.toFixed(2)).join(', ');
  console.log(
    `streamer CPU, 1080p30 share, ${rounds} interleaved rounds of ${seconds} s; load average ${loads.map((x) => x.toFixed(1)).join(', ')}`,
  );
  console.log(`single layer      median ${ref.toFixed(2)} cores (reference); ${show(runs.single)}`);
  console.log(
    `one viewer, Auto  median ${median(runs.auto).toFixed(2)} cores, ${(median(runs.auto) / ref).toFixed(2)}× (goal ≤ 1.1×); ${show(runs.auto)}`,
  );
  console.log(
    `all layers wanted median ${median(runs.all).toFixed(2)} cores, ${(median(runs.all) / ref).toFixed(2)}× (goal ≤ 1.6×); ${show(runs.all)}`,
  );
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  .finally(() => teardown.run().then(() => process.exit()));
