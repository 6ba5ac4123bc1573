// One `set_badge` with its drawing in the real shell, against an `app_info`
// round trip over the same bridge in the same run. The page draws the two
// 32 px pictures as the badge sync does (the steps of web/src/notify/
// badgePictures.ts: the program icon with a disc cut out and a pill, and the
// pill alone, read back as RGBA) and sends them; the shell turns them into the
// tray icon, the window icon's overlay, the tooltip and the launcher count. The
// two calls alternate, 300 rounds, the total changing every time. Like the
// page, the bench draws each picture once per text; the shell draws the window
// icon's overlay once per picture.
//
//   npx tsx bench/notify/badge.ts [--rounds N]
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

const world = await World.create({ trayWatcher: true, label: 'notify-badge' });
let shell: Shell | undefined;
try {
  shell = await Shell.launch(world);
  const page = await shell.waitForPage(60_000);
  await world.tray!.waitForItem();
  const out = await page.evaluate<{ info: number[]; badge: number[]; drawing: number[] }>(
    `(async () => {
      const icon = new Image();
      await new Promise((resolve) => { icon.onload = icon.onerror = resolve; icon.src = '/icon.svg'; });
      const FONT = '"Segoe UI", system-ui, sans-serif';
      const pill = (g, total, x, y, r) => {
        const text = total > 9 ? '9+' : String(total);
        const w = text.length === 2 ? r * 1.35 : r;
        g.fillStyle = '#f23f43';
        g.beginPath();
        g.arc(x - w + r, y, r, Math.PI / 2, (Math.PI * 3) / 2);
        g.arc(x + w - r, y, r, (Math.PI * 3) / 2, Math.PI / 2);
        g.closePath();
        g.fill();
        g.fillStyle = '#fff';
        g.textAlign = 'center';
        g.textBaseline = 'middle';
        g.font = '800 ' + Math.round(r * (text.length === 2 ? 1.15 : 1.4)) + 'px ' + FONT;
        g.fillText(text, x, y + 0.08 * r);
      };
      const canvas = (size) => { const c = document.createElement('canvas'); c.width = size; c.height = size; return c.getContext('2d'); };
      const rgba = (g, size) => Array.from(g.getImageData(0, 0, size, size).data);
      const overlay = (total, size) => { const g = canvas(size); pill(g, total, size / 2, size / 2, size / 2 - 0.5); return rgba(g, size); };
      const tray = (total, size) => {
        const g = canvas(size);
        if (icon.naturalWidth > 0) g.drawImage(icon, 0, 0, size, size);
        const n = 0.3 * size;
        g.save();
        g.globalCompositeOperation = 'destination-out';
        g.beginPath();
        g.arc(size - n, size - n, n + 0.06 * size, 0, Math.PI * 2);
        g.fill();
        g.restore();
        pill(g, total, size - n, size - n, n);
        return rgba(g, size);
      };
      const info = [], badge = [], drawing = [];
      const drawn = new Map();
      for (let k = -20; k < ${ROUNDS}; k++) {
        let t = performance.now();
        await window.__velko.invoke('app_info', {});
        const a = performance.now() - t;
        const total = 1 + ((k + 20) % 12);
        t = performance.now();
        // As badgePictures.ts does: each picture drawn once per text ("9+" past 9).
        const text = total > 9 ? '9+' : String(total);
        if (!drawn.has(text)) drawn.set(text, { overlay: overlay(total, 32), tray: tray(total, 32) });
        const pictures = drawn.get(text);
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
