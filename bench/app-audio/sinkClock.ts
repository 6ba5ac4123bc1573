// Helpers of the app-sound benchmarks that count samples: Alpha's stream, and
// the sink's clock stopped and started. A suspended null sink renders nothing,
// so every recorder of a stream it plays gets nothing until it resumes: counts
// read while it is suspended (and both recorders have drained) are taken at the
// same sample, however far behind the sound server either was.
import type { Shell } from '../../tests/lib/shell.ts';
import { sleep, waitUntil } from '../../tests/lib/cdp.ts';
import { pactl } from '../../tests/lib/pulse.ts';
import type { World } from '../../tests/lib/world.ts';

/** Alpha's process, as the shell lists it, and its stream's index on the sound server. */
export async function alphaStream(world: World, shell: Shell): Promise<{ pid: number; index: string }> {
  const pid = await waitUntil(
    async () => (await shell.invokeOk<{ pid: number; name: string }[]>('app_audio_list')).find((a) => a.name === 'Alpha')?.pid,
    { timeoutMs: 15_000, what: 'Alpha listed' },
  );
  const index = await waitUntil(
    async () => {
      const inputs = (await pactl(world, 'list', 'sink-inputs')).stdout.split('Sink Input #').slice(1);
      const mine = inputs.find((b) => b.includes(`application.process.id = "${pid}"`));
      return mine ? mine.split('\n')[0]!.trim() : undefined;
    },
    { what: "alpha's stream" },
  );
  return { pid, index };
}

/** Stops (`true`) or restarts the test world's sink, and with it every recording of what it plays. */
export async function suspendSink(world: World, suspended: boolean): Promise<void> {
  const r = await pactl(world, 'suspend-sink', 'Speakers', suspended ? '1' : '0');
  if (r.code !== 0) throw new Error(`pactl suspend-sink: ${r.stderr}`);
}

/** `read()` once it has given the same answer for `stillMs` (everything in flight has arrived). */
export async function heldStill<T>(read: () => Promise<T>, stillMs = 1500): Promise<T> {
  let last = JSON.stringify(await read());
  let since = performance.now();
  const deadline = since + 60_000;
  for (;;) {
    await sleep(250);
    const now = await read();
    const text = JSON.stringify(now);
    if (text !== last) {
      last = text;
      since = performance.now();
    } else if (performance.now() - since >= stillMs) {
      return now;
    }
    if (performance.now() > deadline) throw new Error('the counts never came to rest');
  }
}
