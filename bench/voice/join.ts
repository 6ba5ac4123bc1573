// Voice join benchmark (see README.md), in Debian's Chromium against the test
// server and its media server, with a second participant speaking a tone:
//   join:      the engine's join → connected (its microphone published) and →
//              first sound of the other, against a bare room connect that
//              publishes the plain microphone (seat asked for first, not counted)
//   drop:      after the signal connection is dropped, → connected and → the
//              other heard again, against the engine's own first join
//   meter:     the speaking-meter tick over 25 microphones against none
//   baseline:  with --baseline-page, the same engine join from another build of
//              the voice test page (e.g. main's), as the same user in its own browser
// Rounds interleave the kinds; medians.
//
//   node --import tsx bench/voice/join.ts [--rounds 7] [--baseline-page <built voice test page dir>]
import { mkdtempSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  PAGES,
  Teardown,
  servePage,
  serveStatic,
  startTestServer,
  until,
  voiceParticipant,
} from '../../tests/browser/harness.ts';
import { writeToneWav } from '../../tests/lib/media.ts';

const { values } = parseArgs({
  options: { rounds: { type: 'string', default: '7' }, 'baseline-page': { type: 'string' } },
});
const rounds = Number(values.rounds);
const teardown = new Teardown();
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function main(): Promise<void> {
  try {
    const dir = mkdtempSync(join(tmpdir(), 'velko-voice-bench-'));
    writeToneWav(join(dir, 'a440.wav'), 440);
    writeToneWav(join(dir, 'a880.wav'), 880);
    const server = await startTestServer();
    teardown.add('test server', () => server.stop());
    const pageUrl = (await servePage(PAGES.voice, teardown)).url;
    const who = (login: string, wav: string) =>
      voiceParticipant({ teardown, pageUrl, serverUrl: server.url, login, wav: join(dir, wav) });
    const me = await who('demo', 'a440.wav');
    const other = await who('mira', 'a880.wav');
    let baseline: Awaited<ReturnType<typeof who>> | null = null;
    if (values['baseline-page']) {
      const served = await serveStatic(values['baseline-page']);
      teardown.add('static server of the baseline page', () => served.close());
      baseline = await voiceParticipant({
        teardown,
        pageUrl: served.url,
        serverUrl: server.url,
        login: 'demo',
        wav: join(dir, 'a440.wav'),
      });
    }
    const lounge = await me.page.evaluate(() => {
      const s = (window as any).__vt.appStore.getState();
      return Object.values(s.channels as Record<string, any>).find((c) => c.name === 'Lounge')!.id as string;
    });
    await other.page.evaluate((id) => (window as any).__vt.join(id), lounge);
    await until(
      other.page,
      'the other connected',
      () => (window as any).__vt.voiceStateStore.getState().status === 'connected',
      20_000,
    );

    const runs = { engine: [] as any[], baseline: [] as any[], bare: [] as any[], drop: [] as any[] };
    const timeBaseline = async () => {
      if (!baseline) return;
      const t = await baseline.page.evaluate(([c, u]) => (window as any).__vt.timeEngineJoin(c, u), [lounge, other.id] as const);
      runs.baseline.push(t);
      await baseline.page.evaluate(() => (window as any).__vt.leave());
      await pause(1000);
    };
    for (let r = 0; r < rounds; r++) {
      // The baseline's place alternates, so neither build always follows the same step.
      if (r % 2 === 0) await timeBaseline();
      runs.engine.push(
        await me.page.evaluate(([c, u]) => (window as any).__vt.timeEngineJoin(c, u), [lounge, other.id] as const),
      );
      await pause(1500);
      await me.page.evaluate((u) => void ((window as any).__recovery = (window as any).__vt.watchRecovery(u)), other.id);
      const t0 = Date.now();
      await server.control('POST', '/media/drop', { userId: me.id, signalOnly: true });
      const back = await me.page.evaluate(() => (window as any).__recovery);
      runs.drop.push({ connectedMs: back.connectedAt - t0, audioMs: back.audioAt - t0 });
      await me.page.evaluate(() => (window as any).__vt.leave());
      await pause(1000);
      if (r % 2 === 1) await timeBaseline();
      runs.bare.push(await me.page.evaluate(([c, u]) => (window as any).__vt.timeBareConnect(c, u), [lounge, other.id] as const));
      await pause(1000);
    }
    // The speaking meter: 25 microphones against none, interleaved.
    const meter: Record<'25' | '0', number[]> = { '25': [], '0': [] };
    for (let r = 0; r < 5; r++)
      for (const n of [25, 0] as const)
        meter[n].push(await me.page.evaluate((k) => (window as any).__vt.timeMeterTick(k, 2000), n));
    const meterTick = { ms25: Number(median(meter['25']).toFixed(4)), ms0: Number(median(meter['0']).toFixed(4)) };
    const med = (rows: any[], key: string) => Math.round(median(rows.map((x) => x[key])));
    const engine = {
      connectedMs: med(runs.engine, 'connectedMs'),
      trackMs: med(runs.engine, 'trackMs'),
      audioMs: med(runs.engine, 'audioMs'),
    };
    const bare = {
      seatMs: med(runs.bare, 'seatMs'),
      connectedMs: med(runs.bare, 'connectedMs'),
      audioMs: med(runs.bare, 'audioMs'),
    };
    const drop = { connectedMs: med(runs.drop, 'connectedMs'), audioMs: med(runs.drop, 'audioMs') };
    const base = baseline && {
      connectedMs: med(runs.baseline, 'connectedMs'),
      trackMs: med(runs.baseline, 'trackMs'),
      audioMs: med(runs.baseline, 'audioMs'),
    };
    const ratio = (a: number, b: number) => Number((a / b).toFixed(2));
    console.log(
      JSON.stringify(
        {
          rounds,
          load: loadavg().map((l) => Number(l.toFixed(1))),
          engine,
          ...(base ? { baseline: base } : {}),
          bare,
          drop,
          meterTick,
          figures: {
            meterTick25VsEmpty: { addedMs: Number((meterTick.ms25 - meterTick.ms0).toFixed(4)), goal: '≤ 0.3 ms' },
            joinConnectedVsBare: { ratio: ratio(engine.connectedMs, bare.connectedMs), goal: '≤ 1.15 and < 500 ms' },
            joinFirstAudioVsBare: { ratio: ratio(engine.audioMs, bare.audioMs), goal: '≤ 1.15 and < 500 ms' },
            ...(base
              ? {
                  baselineConnectedVsBare: ratio(base.connectedMs, bare.connectedMs),
                  baselineFirstAudioVsBare: ratio(base.audioMs, bare.audioMs),
                }
              : {}),
            audioBackVsFirstJoin: { ratio: ratio(drop.audioMs, engine.audioMs), goal: '≤ 2 plus the library’s retry jitter' },
          },
          all: runs,
        },
        null,
        2,
      ),
    );
  } finally {
    await teardown.run();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
