// One `set_badge` with its drawing in the real shell, against an `app_info`
// round trip over the same bridge in the same run. The page draws the two
// 32 px pictures with the badge sync's own drawing (web/src/notify/
// badgePictures.ts, bundled into the page: the program icon with a disc cut
// out and a pill, and the pill alone, read back as RGBA) and sends them; the
// shell turns them into the tray icon, the window icon's overlay, the tooltip and the launcher count. The
// two calls alternate, 300 rounds, the total changing every time. The page
// draws each picture once per text; the shell draws the window icon's overlay
// once per picture.
//
//   npx tsx bench/notify/badge.ts [--rounds N]
import { build } from 'esbuild';
import { World } from '../../tests/lib/world.ts';
import { Shell, shellBinary, shellBuilt } from '../../tests/lib/shell.ts';

const RATIO_GOAL = 3;
const ABSOLUTE_GOAL_MS = 5;

const i = process.argv.indexOf('--rounds');
const ROUNDS = i >= 0 ? Math.max(20, Number(process.argv[i + 1]) || 300) : 300;

if (!shellBuilt()) {
  console.error(`the shell is not built (${shellBinary()})`);
  process.exit(2);
}

const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];
const ms = (n: number) => `${n.toFixed(2)} ms`;

/** The page's badge drawing as one script that sets `__badgePictures` in the page. */
const badgePictures = (
  await build({
    entryPoints: [new URL('../../web/src/notify/badgePictures.ts', import.meta.url).pathname],
    bundle: true,
    format: 'iife',
    globalName: '__badgePictures',
    target: 'chrome102',
    define: { 'process.env.NODE_ENV': '"production"' },
    write: false,
  })
).outputFiles[0].text;

const world = await World.create({ trayWatcher: true, label: 'notify-badge' });
let shell: Shell | undefined;
try {
  shell = await Shell.launch(world);
  const page = await shell.waitForPage(60_000);
  await world.tray!.waitForItem();
  await page.evaluate(`${badgePictures}; true`);
  const out = await page.evaluate<{ info: number[]; badge: number[]; drawing: number[] }>(
    `(async () => {
      await __badgePictures.programIconLoaded();
      const { overlayPicture, iconPicture } = __badgePictures;
      const info = [], badge = [], drawing = [];
      for (let k = -20; k < ${ROUNDS}; k++) {
        let t = performance.now();
        await window.__velko.invoke('app_info', {});
        const a = performance.now() - t;
        const total = 1 + ((k + 20) % 12);
        t = performance.now();
        const pictures = { overlay: overlayPicture(total, 32), tray: iconPicture(total, 32) };
        const d = performance.now() - t;
        await window.__velko.invoke('set_badge', { count: total, ...pictures, size: 32 });
        const b = performance.now() - t;
        if (k >= 0) { info.push(a); badge.push(b); drawing.push(d); }
      }
      return { info, badge, drawing };
    })()`,
    { timeoutMs: 300_000 },
  );
  const info50 = pct(out.info, 50);
  const badge50 = pct(out.badge, 50);
  const ratio = badge50 / info50;
  console.log(`set_badge in the real shell: ${ROUNDS} rounds, each total different from the last (20 uncounted first)`);
  console.log(`app_info round trip (reference): p50 ${ms(info50)}, p95 ${ms(pct(out.info, 95))}`);
  console.log(
    `set_badge with its drawing: p50 ${ms(badge50)}, p95 ${ms(pct(out.badge, 95))} (the page's drawing alone: p50 ${ms(pct(out.drawing, 50))})`,
  );
  console.log(
    `set_badge / app_info at p50: ${ratio.toFixed(2)} × (goal ≤ ${RATIO_GOAL} ×) and ${ms(badge50)} (goal < ${ABSOLUTE_GOAL_MS} ms): ` +
      (ratio <= RATIO_GOAL && badge50 < ABSOLUTE_GOAL_MS ? 'met' : 'MISSED'),
  );
} finally {
  await shell?.stop();
  await world.dispose();
}
