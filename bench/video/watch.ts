// Watch and switch latency (see README.md): how long a viewer waits for the
// first frame after "Watch" on a share nobody watches (every layer paused),
// and for the first frame at the new height after a quality change, each
// against a second viewer joining a layer that already flows to the first.
// Times run from the call to the first frame the page presents
// (requestVideoFrameCallback); rounds are interleaved.
//
//   node --import tsx bench/video/watch.ts [--rounds 8]
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import type { Page } from 'playwright-core';
import { PAGES, Teardown, servePage, startTestServer } from '../../tests/browser/harness.ts';
import { joinVoice, signedInPerson, type Person } from '../../tests/browser/voicePeople.ts';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '8' } } });
const rounds = Number(values.rounds);
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
/** Long enough for dynacast to pause the layers nobody wants. */
const IDLE_MS = 2500;

/**
 * Runs `action` ('watch' or 'quality:<q>') on `page` for the stream of `streamer` and
 * resolves with the milliseconds until the page presents a frame of the stream (of
 * `height` when given).
 */
function timeToFrame(page: Page, streamer: string, action: string, height = 0): Promise<number> {
  return page.evaluate(
    async ([u, act, h]) => {
      const voice = (window as any).__voice;
      const t0 = performance.now();
      if (act === 'watch') await voice.watch(u, true);
      else await voice.setStreamQuality(u, act.slice('quality:'.length));
      return new Promise<number>((resolve, reject) => {
        const hooked = new WeakSet<HTMLVideoElement>();
        const give = setTimeout(() => {
          const v = document.querySelector<HTMLVideoElement>(`video[data-stream-of="${u}"]`);
          const seen = v ? `${v.videoWidth}×${v.videoHeight}, ready ${v.readyState}` : 'no video element';
          reject(new Error(`no frame for ${act} within 20 s (${seen})`));
        }, 20_000);
        const hook = (v: HTMLVideoElement) => {
          v.requestVideoFrameCallback((now, meta) => {
            if (!h || meta.height === h) {
              clearTimeout(give);
              resolve(now - t0);
            } else hook(v);
          });
        };
        const find = () => {
          const v = document.querySelector<HTMLVideoElement>(`video[data-stream-of="${u}"]`);
          if (v && !hooked.has(v)) {
            hooked.add(v);
            hook(v);
          }
          requestAnimationFrame(find);
        };
        find();
      });
    },
    [streamer, action, height] as const,
  );
}

async function main(): Promise<void> {
  const mediaDir = mkdtempSync(join(tmpdir(), 'velko-bench-watch-'));
  const pageUrl = (await servePage(PAGES.frame, teardown)).url;
  const server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const who = (login: string, hz: number) =>
    signedInPerson({ login, hz, pageUrl, serverUrl: server.url, teardown, mediaDir, quietConsole: /./ });
  const streamer: Person = await who('demo', 440);
  const viewer: Person = await who('mira', 880);
  const joiner: Person = await who('kai', 660);
  const lounge = await streamer.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!
      .id as string;
  });
  for (const p of [streamer, viewer, joiner]) await joinVoice(p, lounge);
  await streamer.page.locator('section button[aria-label="Share your screen"]').first().click();
  const popover = streamer.page.getByRole('dialog', { name: 'Share your screen' });
  await popover.getByRole('radio', { name: '720p' }).click();
  await popover.getByRole('radio', { name: '30 FPS' }).click();
  await popover.getByRole('button', { name: 'Go live' }).click();
  await streamer.page.locator('section button[aria-label="Stop streaming"]').first().waitFor({ timeout: 30_000 });
  const stop = (p: Person) => p.page.evaluate((u) => (window as any).__voice.watch(u, false), streamer.id);
  const quality = (p: Person, q: string) =>
    p.page.evaluate(([u, x]) => (window as any).__voice.setStreamQuality(u, x), [streamer.id, q] as const);

  const runs: Record<'watch' | 'quality' | 'join', number[]> = { watch: [], quality: [], join: [] };
  const loads: number[] = [];
  for (let r = 0; r < rounds; r++) {
    loads.push(loadavg()[0]);
    await Promise.all([stop(viewer), stop(joiner), quality(viewer, 'auto'), quality(joiner, 'auto')]);
    await sleep(IDLE_MS);
    // Nobody watches: every layer is paused, so the first frame waits for the streamer's encoder.
    runs.watch.push(await timeToFrame(viewer.page, streamer.id, 'watch'));
    await sleep(1500);
    // The reference: the top layer already flows to the viewer.
    runs.join.push(await timeToFrame(joiner.page, streamer.id, 'watch'));
    await sleep(1500);
    // Data saver's layer is paused while both watch at Auto.
    runs.quality.push(await timeToFrame(viewer.page, streamer.id, 'quality:saver', 360));
    console.error(
      `round ${r + 1}: watch ${runs.watch[r].toFixed(0)}, join ${runs.join[r].toFixed(0)}, quality ${runs.quality[r].toFixed(0)} ms`,
    );
  }
  const sorted = (v: number[]) => [...v].sort((x, y) => x - y);
  const median = (v: number[]) => sorted(v)[Math.floor(v.length / 2)];
  const p90 = (v: number[]) => sorted(v)[Math.min(v.length - 1, Math.ceil(v.length * 0.9) - 1)];
  const ref = median(runs.join);
  const show = (v: number[]) => v.map((x) => x.toFixed(0)).join(', ');
  console.log(
    `watch and switch, 720p30 share, ${rounds} interleaved rounds; load average ${loads.map((x) => x.toFixed(1)).join(', ')}`,
  );
  console.log(`join flowing   median ${ref.toFixed(0)} ms, p90 ${p90(runs.join).toFixed(0)} ms (reference); ${show(runs.join)}`);
  for (const [name, key, goal] of [
    ['watch cold', 'watch', '≤ 1.5×, < 300 ms'],
    ['quality→360', 'quality', '≤ 1.5×, < 500 ms'],
  ] as const) {
    const m = median(runs[key]);
    console.log(
      `${name.padEnd(14)} median ${m.toFixed(0)} ms, p90 ${p90(runs[key]).toFixed(0)} ms, ${(m / ref).toFixed(2)}× the reference (goal ${goal}); ${show(runs[key])}`,
    );
  }
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  // Handles the browsers and the media server's connections leave behind kept the process
  // alive for minutes after its figures; nothing is left worth waiting for.
  .finally(() => teardown.run().then(() => process.exit()));
