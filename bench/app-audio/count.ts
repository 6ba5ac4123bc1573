// Exact sample counts of shared app sound against parec (see README.md): the
// sink is suspended while nothing is counted, so both recorders of Alpha's
// stream start and stop on the same sample; between suspensions each counts
// what the sound server rendered, whatever either lags behind it.
//
//   npx tsx bench/app-audio/count.ts [--cycles 5] [--seconds 60] [--player none|track|worklet]
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';
import { sleep } from '../../tests/lib/cdp.ts';
import { playTone, recordStream, startPulse } from '../../tests/lib/pulse.ts';
import { benchStats, installPipeline, PLAYERS, startCapture, type Player } from './pipeline.ts';
import { alphaStream, heldStill, suspendSink } from './sinkClock.ts';

const { values } = parseArgs({
  options: {
    cycles: { type: 'string', default: '5' },
    seconds: { type: 'string', default: '60' },
    player: { type: 'string', default: 'none' },
  },
});
const cycles = Number(values.cycles);
const seconds = Number(values.seconds);
const player = values.player as Player;
if (!PLAYERS.includes(player)) throw new Error(`--player is one of ${PLAYERS.join(', ')}`);
if (!shellBuilt()) throw new Error(`build the shell first (${shellBinary()} is missing)`);

async function main(): Promise<void> {
  const world = await World.create({ label: 'bench-app-audio-count' });
  try {
    await startPulse(world);
    const shell = await Shell.launch(world);
    const page = await shell.waitForPage();
    await installPipeline(page, player, shellBinary());
    await playTone(world, 'alpha', 440, cycles * (seconds + 30) + 120);
    const { pid, index } = await alphaStream(world, shell);

    await suspendSink(world, true);
    let parecFrames = 0;
    const parec = recordStream(world, index);
    parec.stdout.on('data', (chunk: Buffer) => (parecFrames += chunk.length / 4));
    await startCapture(page, pid, false);
    await sleep(2000);
    const rows = [];
    let before = { page: (await benchStats(page)).frames, parec: parecFrames };
    for (let c = 0; c < cycles; c++) {
      await suspendSink(world, false);
      // Half-way, the figure long.ts took before: both counts read while the sound flows.
      await sleep((seconds * 1000) / 2);
      const flowingPage = (await benchStats(page)).frames;
      const flowing = flowingPage - before.page - (parecFrames - before.parec);
      await sleep((seconds * 1000) / 2);
      await suspendSink(world, true);
      const after = await heldStill(async () => ({ page: (await benchStats(page)).frames, parec: parecFrames }));
      rows.push({
        cycle: c + 1,
        parec: after.parec - before.parec,
        page: after.page - before.page,
        pageAgainstParec: after.page - before.page - (after.parec - before.parec),
        whileFlowing: flowing,
      });
      console.error(JSON.stringify(rows.at(-1)));
      before = after;
    }
    parec.kill();
    await shell.stop();
    const total = rows.reduce((s, r) => s + r.pageAgainstParec, 0);
    console.log(
      JSON.stringify(
        {
          seconds,
          player,
          loadAverage: readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' '),
          rows,
          totalPageAgainstParec: total,
          goal: 'within one 960-frame block',
        },
        null,
        2,
      ),
    );
  } finally {
    await world.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
