// Streamer upload benchmark (see README.md): what a 720p screen share sends to
// the media server while nobody watches and while one viewer watches at "Data
// saver", each against the same share watched at "Auto" in the same run.
// Bytes are the payload the server receives per layer (media/rooms), over a
// fixed window after each state settled; rounds are interleaved.
//
//   node --import tsx bench/video/upload.ts [--seconds 6] [--rounds 3]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { PAGES, Teardown, servePage, startTestServer } from '../../tests/browser/harness.ts';
import { joinVoice, signedInPerson, type Person } from '../../tests/browser/voicePeople.ts';

const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '6' }, rounds: { type: 'string', default: '3' } },
});
const seconds = Number(values.seconds);
const rounds = Number(values.rounds);
const SETTLE_MS = 3000;
const teardown = new Teardown();
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function main(): Promise<void> {
  const mediaDir = mkdtempSync(join(tmpdir(), 'velko-bench-video-'));
  const pageUrl = (await servePage(PAGES.frame, teardown)).url;
  const server = await startTestServer();
  teardown.add('test server', () => server.stop());
  const who = (login: string, hz: number) =>
    signedInPerson({ login, hz, pageUrl, serverUrl: server.url, teardown, mediaDir, quietConsole: /./ });
  const a: Person = await who('demo', 440);
  const b: Person = await who('mira', 880);
  const lounge = await a.page.evaluate(() => {
    const s = (window as any).__frame.appStore.getState();
    const space = Object.values(s.spaces as Record<string, any>).find((x) => x.name === 'Night Owls')!;
    return Object.values(s.channels as Record<string, any>).find((c) => c.spaceId === space.id && c.name === 'Lounge')!
      .id as string;
  });
  for (const p of [a, b]) await joinVoice(p, lounge);
  await a.page.locator('section button[aria-label="Share your screen"]').first().click();
  const popover = a.page.getByRole('dialog', { name: 'Share your screen' });
  await popover.getByRole('radio', { name: '720p' }).click();
  await popover.getByRole('radio', { name: '30 FPS' }).click();
  await popover.getByRole('button', { name: 'Go live' }).click();
  await a.page.locator('section button[aria-label="Stop streaming"]').first().waitFor({ timeout: 30_000 });

  const received = async () => {
    const rooms = (await server.control('GET', '/media/rooms')).rooms;
    const t = rooms
      .find((r: any) => r.name === lounge)
      ?.participants.find((p: any) => p.identity === a.id)
      ?.tracks.find((x: any) => x.source === 'SCREEN_SHARE');
    return t ? (Object.values(t.bytesByLayer) as number[]).reduce((x, y) => x + y, 0) : 0;
  };
  const windowKbps = async () => {
    await sleep(SETTLE_MS);
    const from = await received();
    const t0 = Date.now();
    await sleep(seconds * 1000);
    return (((await received()) - from) * 8) / (Date.now() - t0);
  };
  const setQuality = (q: string) =>
    b.page.evaluate(([u, quality]) => (window as any).__voice.setStreamQuality(u, quality), [a.id, q] as const);
  const watch = (on: boolean) => b.page.evaluate(([u, w]) => (window as any).__voice.watch(u, w), [a.id, on] as const);

  const runs: Record<string, number[]> = { auto: [], unwatched: [], saver: [] };
  for (let r = 0; r < rounds; r++) {
    await watch(true);
    await setQuality('auto');
    runs.auto.push(await windowKbps());
    await setQuality('saver');
    runs.saver.push(await windowKbps());
    await watch(false);
    runs.unwatched.push(await windowKbps());
  }
  const median = (v: number[]) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  const auto = median(runs.auto);
  const line = (name: string, goal: string) =>
    `${name.padEnd(10)} ${median(runs[name]).toFixed(0).padStart(6)} kbit/s  ${((median(runs[name]) / auto) * 100).toFixed(1).padStart(5)} % of Auto (goal ${goal}); rounds ${runs[name].map((x) => x.toFixed(0)).join(', ')}`;
  console.log(`streamer upload, 720p30 share, ${rounds} rounds of ${seconds} s`);
  console.log(
    `auto       ${auto.toFixed(0).padStart(6)} kbit/s  (reference); rounds ${runs.auto.map((x) => x.toFixed(0)).join(', ')}`,
  );
  console.log(line('unwatched', '≤ 2 %'));
  console.log(line('saver', '≤ 15 %'));
}

main()
  .catch((e) => {
    console.error(e);
    process.exitCode = 1;
  })
  // Handles the browsers and the media server's connections leave behind kept the process
  // alive for minutes after its figures; nothing is left worth waiting for.
  .finally(() => teardown.run().then(() => process.exit()));
