// The UI kit's floating layers in a real browser: placement at page zoom 1
// and 1.5 near the window edges, the layer stack under a dialog, and reduced
// motion.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { PAGES, openFixture, type Session } from './harness.ts';

const W = 800;
const H = 600;

let session: Session;
before(async () => {
  session = await openFixture(PAGES.uiKit, { width: W, height: H });
});
after(async () => {
  await session?.close();
});

interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The element's box as drawn on screen, in window pixels. */
async function drawn(page: Page, selector: string): Promise<Rect> {
  const b = await page.locator(selector).boundingBox();
  assert.ok(b, `${selector} has no box`);
  return b;
}

/** Waits until a layer has moved from its off-screen measuring spot and its
 *  opening animation (which scales and shifts it) has ended. */
async function placed(page: Page, selector: string): Promise<Rect> {
  await page.waitForFunction((sel) => {
    const el = document.querySelector<HTMLElement>(sel);
    if (!el || el.style.visibility === 'hidden' || el.style.left === '-10000px') return false;
    return el.getAnimations().every((a) => a.playState === 'finished');
  }, selector);
  return drawn(page, selector);
}

function assertInside(r: Rect, margin: number, what: string): void {
  const eps = 1;
  assert.ok(r.x >= margin - eps, `${what}: left ${r.x} < ${margin}`);
  assert.ok(r.y >= margin - eps, `${what}: top ${r.y} < ${margin}`);
  assert.ok(r.x + r.width <= W - margin + eps, `${what}: right ${r.x + r.width} > ${W - margin}`);
  assert.ok(r.y + r.height <= H - margin + eps, `${what}: bottom ${r.y + r.height} > ${H - margin}`);
}

function near(actual: number, want: number, what: string, tol = 1.5): void {
  assert.ok(Math.abs(actual - want) <= tol, `${what}: ${actual} is not ${want}`);
}

async function zoomedPage(zoom: number): Promise<Page> {
  const page = await session.freshPage({ width: W, height: H });
  await page.evaluate((z) => (window as any).__kit.setZoom(z), zoom);
  return page;
}

for (const zoom of [1, 1.5]) {
  describe(`placement at uiScale ${zoom}`, () => {
    test('a context menu opens at the pointer, and up and left of it near the bottom-right corner', async () => {
      const page = await zoomedPage(zoom);
      try {
        await page.mouse.click(120, 90, { button: 'right' });
        let menu = await placed(page, '[role="menu"]');
        near(menu.x, 120, 'menu left at the pointer');
        near(menu.y, 90, 'menu top at the pointer');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[role="menu"]', { state: 'detached' });

        await page.mouse.click(W - 20, H - 10, { button: 'right' });
        menu = await placed(page, '[role="menu"]');
        // Flipped menus end at the pointer (or the anchor's edge), which may lie
        // closer than 8 px to the window edge.
        assertInside(menu, 0, 'corner menu');
        near(menu.x + menu.width, W - 20, 'menu right edge at the pointer');
        near(menu.y + menu.height, H - 10, 'menu bottom edge at the pointer');

        // What is drawn is where it is hit: clicking an item's centre selects it.
        const item = await drawn(page, '[role="menuitem"]:nth-child(2)');
        await page.mouse.click(item.x + item.width / 2, item.y + item.height / 2);
        assert.equal(await page.evaluate(() => (window as any).__picked), 'Copy link');
        assert.equal(await page.locator('[role="menu"]').count(), 0);
      } finally {
        await page.close();
      }
    });

    test('an anchored menu near the bottom opens above its button with a 4 px gap; near the right it aligns right', async () => {
      const page = await zoomedPage(zoom);
      try {
        await page.click('#menu-bottom');
        const button = await drawn(page, '#menu-bottom');
        let menu = await placed(page, '[role="menu"]');
        assertInside(menu, 8 * zoom, 'bottom menu');
        near(menu.y + menu.height, button.y - 4 * zoom, 'menu bottom 4 px above the button');
        near(menu.x, button.x, 'menu left at the button left');
        await page.keyboard.press('Escape');

        await page.click('#menu-right');
        const right = await drawn(page, '#menu-right');
        menu = await placed(page, '[role="menu"]');
        assertInside(menu, 0, 'right menu');
        near(menu.x + menu.width, right.x + right.width, 'menu right edge at the button right edge');
        near(menu.y, right.y + right.height + 4 * zoom, 'menu 4 px under the button');
      } finally {
        await page.close();
      }
    });

    test('tooltips near the edges flip or clamp into the window', async () => {
      const page = await zoomedPage(zoom);
      try {
        const show = async (sel: string) => {
          await page.mouse.move(W / 2, H / 2);
          await page.waitForSelector('[role="tooltip"]', { state: 'detached' });
          await page.hover(sel);
          return { tip: await placed(page, '[role="tooltip"]'), el: await drawn(page, sel) };
        };
        // Bottom-right: above the button (its side), pushed left into the window.
        let { tip, el } = await show('#tip-br');
        assertInside(tip, 8 * zoom, 'bottom-right tooltip');
        near(tip.y + tip.height, el.y - 6 * zoom, 'tooltip 6 px above');
        assert.equal(await page.locator('[role="tooltip"]').textContent(), 'Bottom-right tooltip with a longer text');
        // Top-left: no room above, so below, clamped to the left margin.
        ({ tip, el } = await show('#tip-tl'));
        assertInside(tip, 8 * zoom, 'top-left tooltip');
        near(tip.y, el.y + el.height + 6 * zoom, 'tooltip flipped 6 px below');
        near(tip.x, 8 * zoom, 'tooltip clamped to the left margin');
        // Right edge, asking for the right side: flipped to the left.
        ({ tip, el } = await show('#tip-r'));
        assertInside(tip, 8 * zoom, 'right-edge tooltip');
        near(tip.x + tip.width, el.x - 6 * zoom, 'tooltip flipped 6 px to the left');
        near(tip.y + tip.height / 2, el.y + el.height / 2, 'tooltip centred on the button');
      } finally {
        await page.close();
      }
    });

    test('a popover in a dialog sits beside its button', async () => {
      const page = await zoomedPage(zoom);
      try {
        await page.click('#open-dialog');
        await page.click('#open-popover');
        const button = await drawn(page, '#open-popover');
        const pop = await placed(page, '#popover');
        assertInside(pop, 8 * zoom, 'popover');
        near(pop.x, button.x + button.width + 8 * zoom, 'popover 8 px right of the button');
        near(pop.y, button.y, 'popover top at the button top');
      } finally {
        await page.close();
      }
    });
  });
}

describe('layer stack', () => {
  test('Escape in a popover inside a dialog closes only the popover', async () => {
    const page = await session.freshPage();
    try {
      await page.click('#open-dialog');
      await page.waitForSelector('[role="dialog"]');
      await page.click('#open-popover');
      await placed(page, '#popover');
      await page.click('#popover-field');
      // A press inside the portalled popover is not "outside" the dialog.
      assert.deepEqual(await page.evaluate(() => (window as any).__kit.layers()), ['modal', 'popover']);
      await page.keyboard.press('Escape');
      await page.waitForSelector('#popover', { state: 'detached' });
      assert.equal(await page.locator('[role="dialog"]').count(), 1);
      assert.deepEqual(await page.evaluate(() => (window as any).__kit.layers()), ['modal']);
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="dialog"]', { state: 'detached' });
      // Focus went back to the button that opened the dialog.
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'open-dialog');
    } finally {
      await page.close();
    }
  });
});

describe('dialog focus', () => {
  test('a press on a toast takes the keyboard out of a dialog, and the dialog changing does not pull it back; Tab does', async () => {
    const page = await session.freshPage();
    try {
      await page.focus('#open-dialog');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Dialog' });
      await dialog.waitFor();
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          return !el || el === document.body ? 'the page' : (el.getAttribute('aria-label') ?? el.id ?? el.tagName);
        });
      assert.equal(await focused(), 'Dialog field', 'the opening places the keyboard');
      // Toasts float above the scrim; their text takes no focus.
      await page.evaluate(() => (window as any).__kit.toast('Saved as a draft'));
      await page.getByText('Saved as a draft').click();
      assert.equal(await focused(), 'the page');
      for (let i = 0; i < 3; i++) {
        await page.evaluate(() => (window as any).__kit.tickDialog());
        await page.locator('#ticks').waitFor();
        // A change is seen by the dialog after the next task; give it two frames.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await focused(), 'the page', `change ${i + 1}: the keyboard stays where the press put it`);
      }
      // Tab still leads into the dialog, and stays there.
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Close');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await page.close();
    }
  });
  // A disabled button drops the keyboard to the page (no key reaches the dialog, and Tab starts
  // from the top of the page); the dialog holds it until the button is enabled again.
  for (const moved of [false, true]) {
    test(`a dialog's button disabled while it works keeps the keyboard in the dialog${moved ? '; a Tab meanwhile is where it stays' : ', and gets it back once enabled'}`, async () => {
      const page = await session.freshPage();
      try {
        await page.evaluate(() => (window as any).__kit.openDialog());
        const dialog = page.getByRole('dialog', { name: 'Dialog' });
        await dialog.waitFor();
        await page.focus('#send');
        const focused = () =>
          page.evaluate(() => {
            const el = document.activeElement;
            if (!el || el === document.body) return 'the page';
            return el.getAttribute('role') === 'dialog' ? 'the dialog' : (el.getAttribute('aria-label') ?? el.id);
          });
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => (document.getElementById('send') as HTMLButtonElement).disabled);
        await page.waitForFunction(() => document.activeElement !== document.getElementById('send'));
        assert.equal(await focused(), 'the dialog', 'held by the dialog while the button is disabled');
        await page.keyboard.press('Enter');
        await page.keyboard.press(' ');
        assert.equal(await page.evaluate(() => (window as any).__kit.sends), 1, 'a second Enter reaches no control');
        if (moved) {
          await page.keyboard.press('Tab');
          assert.equal(await focused(), 'Close', "Tab goes on to the dialog's first control");
        }
        await page.evaluate(() => (window as any).__kit.endSending());
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await focused(), moved ? 'Close' : 'send');
        if (!moved) {
          assert.equal(await page.evaluate(() => document.activeElement!.matches(':focus-visible')), true, 'with its ring');
          // Still the dialog's: Escape closes it.
          await page.keyboard.press('Escape');
          await dialog.waitFor({ state: 'detached' });
        }
      } finally {
        await page.close();
      }
    });
  }
});

describe('menu focus', () => {
  test('a menu opened from the keyboard takes focus, and Escape or a chosen item gives it back to its button', async () => {
    const page = await session.freshPage();
    try {
      for (const close of ['Escape', 'choose'] as const) {
        await page.focus('#menu-bottom');
        await page.keyboard.press('Enter');
        await placed(page, '[role="menu"]');
        await page.waitForFunction(() => !!document.activeElement?.closest('[role="menu"]'));
        if (close === 'Escape') {
          await page.keyboard.press('Escape');
        } else {
          await page.keyboard.press('ArrowDown');
          await page.keyboard.press('Enter');
        }
        await page.waitForSelector('[role="menu"]', { state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'menu-bottom', `after ${close}`);
      }
    } finally {
      await page.close();
    }
  });
});

describe('reduced motion', () => {
  const timings = (page: Page) =>
    page.evaluate(() => {
      (window as any).__kit.openDialog();
      const one = (el: Element | null) => {
        const a = el?.getAnimations()[0];
        if (!a) return null;
        const t = a.effect!.getComputedTiming();
        return { duration: Number(t.duration), iterations: t.iterations, state: a.playState };
      };
      return {
        dialog: one(document.querySelector('[role="dialog"]')),
        spinner: one(document.querySelector('#spinner')),
      };
    });

  test('with full motion the dialog pops in and the spinner turns every 0.7 s', async () => {
    const page = await session.freshPage();
    try {
      const t = await timings(page);
      assert.equal(t.dialog?.duration, 150);
      assert.equal(t.spinner?.duration, 700);
      assert.equal(t.spinner?.iterations, Infinity);
    } finally {
      await page.close();
    }
  });

  test('stops the dialog animation but not the spinner', async () => {
    const page = await session.freshPage();
    try {
      await page.evaluate(() => (window as any).__kit.setMotion('reduced'));
      const t = await timings(page);
      // The dialog's animation is over at once (or was never started).
      assert.ok(t.dialog === null || t.dialog.duration < 0.01, `dialog animation ${JSON.stringify(t.dialog)}`);
      assert.equal(t.spinner?.duration, 1200);
      assert.equal(t.spinner?.iterations, Infinity);
      assert.equal(t.spinner?.state, 'running');
      const turned = await page.evaluate(async () => {
        const a = document.querySelector('#spinner')!.getAnimations()[0];
        const t0 = Number(a.currentTime);
        await new Promise((r) => setTimeout(r, 200));
        return Number(a.currentTime) - t0;
      });
      assert.ok(turned > 100, `spinner advanced only ${turned} ms`);
    } finally {
      await page.close();
    }
  });
});

describe('controls drawn by the kit', () => {
  test('keyboard focus shows the accent ring on secondary buttons and switches, whose borders are shadows too', async () => {
    const page = await session.freshPage();
    try {
      for (const id of ['secondary', 'switch']) {
        // Focus the control by keyboard: Tab from the element just before it.
        await page.evaluate((target) => {
          const el = document.getElementById(target)!;
          const before = document.createElement('button');
          before.id = `before-${target}`;
          el.before(before);
          before.focus();
        }, id);
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.id), id);
        // The accent (Ember) outer ring, after the box-shadow transition.
        await page.waitForFunction(
          (target) => /rgb\(255, 138, 76\) 0px 0px 0px 4px/.test(getComputedStyle(document.getElementById(target)!).boxShadow),
          id,
          { timeout: 2000 },
        );
      }
    } finally {
      await page.close();
    }
  });

  test('avatar decorations move only while the avatar plays (hovered or animate)', async () => {
    const page = await session.freshPage();
    try {
      const states = (sel: string) =>
        page.evaluate((s) => {
          const deco = document.querySelector(`${s} [data-deco] > span`)!;
          // Includes the ::before/::after ripples and twinkles.
          return [...new Set(deco.getAnimations({ subtree: true }).map((a) => a.playState))].sort();
        }, sel);
      for (const d of ['orbit', 'sparkle', 'pulse', 'flame', 'neon', 'headset']) {
        assert.deepEqual(await states(`#deco-${d}`), ['paused'], `${d} at rest`);
      }
      assert.deepEqual(await states('#deco-animate'), ['running']);
      await page.hover('#deco-sparkle [data-deco]');
      assert.deepEqual(await states('#deco-sparkle'), ['running'], 'sparkle hovered');
      await page.mouse.move(5, 300);
      assert.deepEqual(await states('#deco-sparkle'), ['paused'], 'sparkle after the pointer left');
    } finally {
      await page.close();
    }
  });

  test('presence colours come from the data-status attribute, on any element', async () => {
    const page = await session.freshPage();
    try {
      const colours = await page.evaluate(() => {
        const loose = document.createElement('i');
        loose.setAttribute('data-status', 'idle');
        document.body.append(loose);
        const bg = (el: Element) => getComputedStyle(el).backgroundColor;
        return {
          avatarDot: bg(document.querySelector('#deco-orbit [role="img"]')!),
          statusDot: bg(document.getElementById('status-dnd')!),
          loose: bg(loose),
        };
      });
      assert.deepEqual(colours, { avatarDot: 'rgb(63, 182, 139)', statusDot: 'rgb(240, 82, 90)', loose: 'rgb(224, 179, 74)' });
    } finally {
      await page.close();
    }
  });
});
