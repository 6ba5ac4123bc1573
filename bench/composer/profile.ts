// Where a keystroke's time goes in the composer: the same page and draft as
// run.ts, typed under the V8 sampling profiler; prints the functions with the
// most self time (bundled names) and writes the profile for DevTools.
//
//   node --import tsx bench/composer/profile.ts [--keys 200] [--out composer.cpuprofile]
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { openComposerBench } from './page.ts';
import { Teardown } from '../../tests/browser/harness.ts';

const { values } = parseArgs({
  options: { keys: { type: 'string', default: '200' }, out: { type: 'string', default: 'composer.cpuprofile' } },
});
const teardown = new Teardown();

async function main(): Promise<void> {
  try {
    const page = await openComposerBench(teardown, { unminified: true });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    const typed = async (selector: string) => {
      await page.focus(selector);
      await page.evaluate((sel) => {
        const el = document.querySelector(sel) as HTMLTextAreaElement;
        el.setSelectionRange(el.value.length, el.value.length);
      }, selector);
      await cdp.send('Profiler.start');
      for (let i = 0; i < Number(values.keys); i++) await page.keyboard.press(i % 2 ? 'Backspace' : 'r');
      return (await cdp.send('Profiler.stop')).profile;
    };
    const busy = (p: Awaited<ReturnType<typeof typed>>) => {
      const interval = (p.endTime - p.startTime) / p.samples!.length;
      const idle = p.nodes.filter((n) => n.callFrame.functionName === '(idle)').reduce((a, n) => a + (n.hitCount ?? 0), 0);
      return ((p.samples!.length - idle) * interval) / 1000 / Number(values.keys);
    };
    const bare = await typed('#bare');
    const profile = await typed('[data-composer] textarea');
    writeFileSync(values.out!, JSON.stringify(profile));
    console.log(
      `main thread busy per key (sampled): composer ${busy(profile).toFixed(2)} ms, bare textarea ${busy(bare).toFixed(2)} ms`,
    );
    // Self time by sample count (time deltas put a long idle gap on whatever ran next).
    const interval = (profile.endTime - profile.startTime) / profile.samples!.length;
    const self = new Map<string, number>();
    for (const n of profile.nodes) {
      const f = n.callFrame;
      const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (n.hitCount ?? 0) * interval);
    }
    const total = [...self.values()].reduce((a, b) => a + b, 0);
    console.log(`self time over ${values.keys} keys (${(total / 1000).toFixed(0)} ms sampled):`);
    for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25))
      console.log(`  ${(us / 1000).toFixed(1).padStart(8)} ms  ${k}`);
  } finally {
    await teardown.run();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
