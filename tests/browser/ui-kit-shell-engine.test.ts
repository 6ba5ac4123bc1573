// The UI kit's floating layers in the shell's own web engine (Qt WebEngine,
// Chromium 102), which reports element rectangles under page zoom in a
// different space than current chromium. The fixture page runs in a bare Qt
// WebEngine window under a private X server and is driven over DevTools.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PAGES, buildPage, repoRoot, serveStatic } from './harness.ts';
import { CdpClient } from '../lib/cdp.ts';
import { Managed } from '../lib/procs.ts';
import { World } from '../lib/world.ts';
import { freePort } from '../lib/shell.ts';

const W = 800;
const H = 600;

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The viewer binary: from run.sh (QT_VIEWER), else built here. */
function viewerBinary(): { path: string; dispose: () => void } | { skip: string } {
  if (process.env.QT_VIEWER) return { path: process.env.QT_VIEWER, dispose: () => undefined };
  const dir = mkdtempSync(join(tmpdir(), 'velko-qt-viewer-'));
  const path = join(dir, 'viewer');
  const r = spawnSync('bash', [join(repoRoot, 'tests/browser/fixtures/qt-viewer/build.sh'), path], {
    encoding: 'utf8',
    timeout: 180_000,
  });
  if (r.status !== 0) {
    rmSync(dir, { recursive: true, force: true });
    return { skip: `cannot build the Qt WebEngine viewer: ${(r.stderr || r.error?.message || '').slice(0, 400)}` };
  }
  return { path, dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

const viewer = viewerBinary();
const skip = 'skip' in viewer ? viewer.skip : false;

describe('UI kit in the shell engine', { skip }, () => {
  let cdp: CdpClient;
  const cleanups: Array<() => Promise<void> | void> = [];

  before(async () => {
    if ('skip' in viewer) return;
    cleanups.push(viewer.dispose);
    const { url, close } = await serveStatic(await buildPage(PAGES.uiKit));
    cleanups.push(close);
    const world = await World.create({ label: 'ui-kit-engine', screen: '1024x768x24' });
    cleanups.push(() => world.dispose());
    const port = await freePort();
    const proc = new Managed('qt-viewer', viewer.path, [url], {
      env: {
        ...world.env,
        QTWEBENGINE_DISABLE_SANDBOX: '1',
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
        QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      },
    });
    cleanups.push(async () => void (await proc.stop()));
    cdp = await CdpClient.connect(port, { filter: (t) => t.type === 'page' && t.url.startsWith('http'), timeoutMs: 30_000 });
    cleanups.push(() => cdp.close());
    await cdp
      .waitForExpression(`document.documentElement.dataset.ready === '1' || undefined`, 20_000, 'the fixture page')
      .catch(async (e) => {
        const state = await cdp
          .evaluate('JSON.stringify([location.href, document.readyState, document.body?.innerHTML.slice(0, 200)])')
          .catch(String);
        throw new Error(`${(e as Error).message}; page ${state}\n${proc.describe(20)}`);
      });
    const ua = await cdp.evaluate<string>('navigator.userAgent');
    assert.match(ua, /Chrome\/102\./, 'the viewer runs the shell engine');
  });

  after(async () => {
    for (const c of cleanups.reverse()) await Promise.resolve(c()).catch(() => undefined);
  });

  /**
   * An element's box as drawn, in window pixels. Under CSS zoom this engine
   * reports rectangles (and DevTools quads) in unzoomed layout pixels, so the
   * scale is calibrated with a probe whose drawn position is checked by hit
   * testing, which works in window pixels on every engine. A box that catches
   * the pointer is also hit-tested at its centre.
   */
  async function drawn(selector: string): Promise<Rect> {
    const text = await cdp.evaluate<string>(`(() => {
      const zoom = parseFloat(getComputedStyle(document.documentElement).zoom) || 1;
      const probe = document.createElement('div');
      probe.style.cssText = 'position:fixed;left:100px;top:100px;width:100px;height:100px;z-index:99999';
      document.body.appendChild(probe);
      const pr = probe.getBoundingClientRect();
      const k = pr.width > 100.5 ? 1 : zoom;
      const hits = (x, y, el) => { const h = document.elementFromPoint(x, y); return !!h && el.contains(h); };
      const calibrated = hits(100 * zoom + 2, 100 * zoom + 2, probe) && !hits(100 * zoom - 2, 100 * zoom + 2, probe);
      probe.remove();
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return JSON.stringify({ missing: true });
      const r = el.getBoundingClientRect();
      const b = { x: r.left * k, y: r.top * k, width: r.width * k, height: r.height * k };
      const catches = getComputedStyle(el).pointerEvents !== 'none';
      const centreHit = !catches || hits(b.x + b.width / 2, b.y + b.height / 2, el);
      return JSON.stringify({ ...b, calibrated, centreHit });
    })()`);
    const b = JSON.parse(text);
    assert.ok(!b.missing, `${selector} is not in the page`);
    assert.ok(b.calibrated, 'the zoom probe is drawn where expected');
    assert.ok(b.centreHit, `${selector} is not hit at the centre of its computed box`);
    return { x: b.x, y: b.y, width: b.width, height: b.height };
  }

  async function placed(selector: string): Promise<Rect> {
    await cdp.waitForExpression(
      `(() => { const el = document.querySelector(${JSON.stringify(selector)});
        return !!el && el.style.left !== '-10000px' && el.getAnimations().every((a) => a.playState === 'finished') || undefined; })()`,
      5000,
      `${selector} placed`,
    );
    return drawn(selector);
  }

  async function gone(selector: string): Promise<void> {
    await cdp.waitForExpression(`!document.querySelector(${JSON.stringify(selector)}) || undefined`, 5000, `${selector} gone`);
  }

  const near = (actual: number, want: number, what: string, tol = 1.5) =>
    assert.ok(Math.abs(actual - want) <= tol, `${what}: ${actual} is not ${want}`);
  const inside = (r: Rect, what: string) =>
    assert.ok(
      r.x >= -1 && r.y >= -1 && r.x + r.width <= W + 1 && r.y + r.height <= H + 1,
      `${what} leaves the window: ${JSON.stringify(r)}`,
    );
  const centre = (r: Rect) => ({ x: r.x + r.width / 2, y: r.y + r.height / 2 });

  for (const zoom of [1, 1.5]) {
    test(`menus, tooltips and popovers land where they should at uiScale ${zoom}`, async () => {
      await cdp.evaluate(`location.reload()`);
      await cdp.waitForExpression(`document.documentElement.dataset.ready === '1' || undefined`, 20_000, 'reload');
      await cdp.evaluate(`__kit.setZoom(${zoom})`);

      // Pointer menu at the pointer, then flipped up and left near the corner.
      await cdp.click(120, 90, { button: 'right' });
      let menu = await placed('[role="menu"]');
      near(menu.x, 120, 'menu left');
      near(menu.y, 90, 'menu top');
      await cdp.press('Escape');
      await gone('[role="menu"]');
      await cdp.click(W - 20, H - 10, { button: 'right' });
      menu = await placed('[role="menu"]');
      inside(menu, 'corner menu');
      near(menu.x + menu.width, W - 20, 'corner menu right edge');
      near(menu.y + menu.height, H - 10, 'corner menu bottom edge');
      // Clicking where an item is drawn selects that item.
      const third = centre(await drawn('[role="menuitem"]:nth-child(3)'));
      await cdp.click(third.x, third.y);
      assert.equal(await cdp.evaluate('window.__picked'), 'Mute channel');
      await gone('[role="menu"]');

      // Anchored menu above a button at the bottom, 4 px away.
      const button = await drawn('#menu-bottom');
      await cdp.click(centre(button).x, centre(button).y);
      menu = await placed('[role="menu"]');
      inside(menu, 'anchored menu');
      near(menu.y + menu.height, button.y - 4 * zoom, 'anchored menu bottom');
      near(menu.x, button.x, 'anchored menu left');
      await cdp.press('Escape');
      await gone('[role="menu"]');

      // Tooltip of the bottom-right button: above it, inside the window.
      const tipped = await drawn('#tip-br');
      await cdp.mouseMove(centre(tipped).x, centre(tipped).y);
      const tip = await placed('[role="tooltip"]');
      inside(tip, 'tooltip');
      assert.ok(tip.x + tip.width <= W - 8 * zoom + 1, 'tooltip keeps the 8 px margin');
      near(tip.y + tip.height, tipped.y - 6 * zoom, 'tooltip bottom');
      await cdp.mouseMove(W / 2, H / 2 + 100);
      await gone('[role="tooltip"]');

      // Popover beside its button in a dialog.
      const open = await drawn('#open-dialog');
      await cdp.click(centre(open).x, centre(open).y);
      await placed('[role="dialog"]');
      const popButton = await placed('#open-popover');
      await cdp.click(centre(popButton).x, centre(popButton).y);
      const pop = await placed('#popover');
      inside(pop, 'popover');
      near(pop.x, popButton.x + popButton.width + 8 * zoom, 'popover left');
      near(pop.y, popButton.y, 'popover top');
    });
  }

  test('Escape in a popover inside a dialog closes only the popover', async () => {
    // Continues from the dialog and popover the previous test left open.
    const field = await drawn('#popover-field');
    await cdp.click(centre(field).x, centre(field).y);
    assert.equal(await cdp.evaluate('JSON.stringify(__kit.layers())'), '["modal","popover"]');
    await cdp.press('Escape');
    await gone('#popover');
    assert.equal(await cdp.evaluate('JSON.stringify(__kit.layers())'), '["modal"]');
    await cdp.press('Escape');
    await gone('[role="dialog"]');
  });

  /** What holds the keyboard focus: its id, else its tag and label or text. */
  const focused = () =>
    cdp.evaluate<string>(`(() => { const el = document.activeElement;
      return el.id || el.tagName + ':' + (el.getAttribute('aria-label') || el.textContent.trim()).slice(0, 40); })()`);

  for (const zoom of [1, 1.5]) {
    test(`a code block that scrolls is a tab stop the arrow keys scroll, one that fits is none, at uiScale ${zoom}`, async () => {
      await cdp.evaluate(`location.reload()`);
      await cdp.waitForExpression(`document.documentElement.dataset.ready === '1' || undefined`, 20_000, 'reload');
      await cdp.evaluate(`__kit.setZoom(${zoom})`);
      await cdp.waitForExpression(
        `(() => { const pre = document.querySelector('#keyboard pre'); return pre.scrollWidth > pre.clientWidth || undefined; })()`,
        5000,
        'the wide code laid out',
      );
      // Two frames: the overflow is measured after a layout.
      await cdp.evaluate(`new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))`);
      await cdp.evaluate(`document.getElementById('before-code').focus()`);
      const stops: string[] = [];
      for (let i = 0; i < 4; i++) {
        await cdp.press('Tab');
        stops.push(await focused());
        if (i === 1) {
          // The wide code: a stop, with its ring, and the arrow keys scroll it.
          assert.equal(stops[1], 'PRE:Code block, text', `the stops so far: ${stops.join(' | ')}`);
          const ring = await cdp.evaluate<string>(`getComputedStyle(document.activeElement).boxShadow`);
          assert.match(ring, /0px 0px 0px 4px/, 'the focused code shows the focus ring');
          for (let k = 0; k < 3; k++) await cdp.press('ArrowRight');
          await cdp.waitForExpression(`document.activeElement.scrollLeft > 0 || undefined`, 3000, 'scrolled by the arrows');
          // Room enough for the whole line: the focused block keeps the focus.
          await cdp.evaluate(`document.getElementById('keyboard').style.width = '2400px'`);
          await cdp.evaluate(`new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))`);
          assert.equal(await focused(), 'PRE:Code block, text', 'focus kept once the code fits');
          await cdp.evaluate(`document.getElementById('keyboard').style.width = '240px'`);
        }
      }
      assert.deepEqual(stops, ['BUTTON:Copy', 'PRE:Code block, text', 'BUTTON:Copy', 'busy']);
    });
  }

  test('a busy button keeps the keyboard focus and takes one press', async () => {
    await cdp.evaluate(`document.getElementById('busy').focus()`);
    assert.equal(await focused(), 'busy');
    await cdp.press('Enter');
    await cdp.waitForExpression(
      `document.getElementById('busy').getAttribute('aria-busy') === 'true' || undefined`,
      3000,
      'busy',
    );
    assert.equal(await focused(), 'busy', 'while it works');
    await cdp.press('Enter');
    await cdp.press(' ');
    await cdp.waitForExpression(`!document.getElementById('busy').hasAttribute('aria-busy') || undefined`, 5000, 'done');
    assert.equal(await cdp.evaluate('__kit.presses'), 1);
    assert.equal(await focused(), 'busy', 'after the work');
    await cdp.press('Enter');
    await cdp.waitForExpression(`__kit.presses === 2 || undefined`, 3000, 'a press once idle');
  });

  // This engine may still name a disabled button as focused, though no key reaches it.
  test("a dialog's button disabled while it works leaves the keyboard with the dialog, and gets it back once enabled", async () => {
    await cdp.evaluate(`__kit.openDialog(); document.getElementById('send').focus()`);
    await cdp.press('Enter');
    await cdp.waitForExpression(`document.getElementById('send').disabled || undefined`, 3000, 'disabled');
    await cdp.waitForExpression(
      `document.activeElement.getAttribute('role') === 'dialog' || undefined`,
      3000,
      'the dialog focused',
    );
    await cdp.press('Enter');
    assert.equal(await cdp.evaluate('__kit.sends'), 1, 'a second Enter reaches no control');
    await cdp.evaluate('__kit.endSending()');
    await cdp.waitForExpression(`document.activeElement.id === 'send' || undefined`, 3000, 'the button focused again');
    await cdp.press('Escape');
    await gone('[role="dialog"]');
  });

  test('reduced motion stops the dialog animation but not the spinner', async () => {
    await cdp.evaluate(`__kit.setMotion('reduced')`);
    const t = JSON.parse(
      await cdp.evaluate<string>(`(() => {
        __kit.openDialog();
        const a = document.querySelector('#spinner').getAnimations()[0];
        const d = document.querySelector('[role="dialog"]').getAnimations()[0];
        const timing = (x) => x && { duration: Number(x.effect.getComputedTiming().duration), iterations: String(x.effect.getComputedTiming().iterations), state: x.playState };
        return JSON.stringify({ spinner: timing(a), dialog: timing(d) });
      })()`),
    );
    assert.deepEqual(t.spinner, { duration: 1200, iterations: 'Infinity', state: 'running' });
    assert.ok(!t.dialog || t.dialog.duration < 0.01, `dialog animation ${JSON.stringify(t.dialog)}`);
  });
});
