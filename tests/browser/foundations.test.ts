// Page foundations in a real browser: the title bar outside the shell, the
// design tokens, stored settings applied before the first paint (text scale,
// zoom, theme, accent), reduced motion with its two exceptions, and keyboard
// focus rings. Builds a fixture page over the page's own modules into a
// scratch folder (so the test always sees the current sources) and serves it
// from 127.0.0.1.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Browser, Page } from 'playwright-core';
import { PAGES, Teardown, launchBrowser, newContext, servePage } from './harness.ts';

const teardown = new Teardown();
let browser: Browser;
let origin: string;

before(async () => {
  ({ origin } = await servePage(PAGES.foundations, teardown));
  browser = await launchBrowser(teardown);
});

after(() => teardown.run());

/** Opens the page with `qn.settings` stored beforehand (or nothing stored). */
async function openWith(settings?: Record<string, unknown>): Promise<Page> {
  const context = await newContext(browser, { viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('close', () => void context.close().catch(() => {}));
  if (settings) {
    await page.addInitScript((text) => localStorage.setItem('qn.settings', text), JSON.stringify(settings));
  }
  await page.goto(`${origin}/index.html`);
  await page.waitForSelector('#app-ready');
  return page;
}

describe('page foundations in a browser', () => {
  it('shows the bare title bar without window buttons outside the shell', async () => {
    const page = await openWith();
    try {
      const bar = await page.evaluate(() => {
        const brand = [...document.querySelectorAll('span')].find((s) => s.textContent === 'Velko')!;
        const barEl = document.querySelector('[data-titlebar]')!;
        const img = document.querySelector('img[src="/icon.svg"]') as HTMLImageElement;
        return {
          height: barEl.getBoundingClientRect().height,
          buttons: document.querySelectorAll('button').length,
          brandWeight: getComputedStyle(brand.parentElement!).fontWeight,
          icon: [img.getBoundingClientRect().width, getComputedStyle(img).borderRadius],
          zIndex: getComputedStyle(barEl).zIndex,
          body: getComputedStyle(document.body).backgroundColor,
        };
      });
      assert.deepEqual(bar, {
        height: 46,
        buttons: 0,
        brandWeight: '650',
        icon: [16, '6px'],
        zIndex: '10',
        body: 'rgb(9, 9, 11)',
      });
    } finally {
      await page.close();
    }
  });

  it('applies stored settings before the first render: theme, accent, text scale and zoom', async () => {
    const page = await openWith({ themeId: 'midnight', accent: '#8B8CFF', fontScale: 1.3, uiScale: 1.5, chatFontPx: 40 });
    try {
      const got = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        return {
          body: getComputedStyle(document.body).backgroundColor,
          fontSize: getComputedStyle(document.body).fontSize,
          zoom: root.getPropertyValue('zoom'),
          accent: root.getPropertyValue('--accent').trim(),
          hover: root.getPropertyValue('--accent-hover').trim(),
          onAccent: root.getPropertyValue('--text-on-accent').trim(),
          chat: Number(root.getPropertyValue('--chat-scale')),
        };
      });
      assert.equal(got.body, 'rgb(0, 0, 0)');
      assert.equal(got.fontSize, '18.2px');
      assert.equal(got.zoom, '1.5');
      assert.equal(got.accent, 'rgb(139 140 255)');
      assert.equal(got.hover, 'rgb(155 156 255)');
      assert.equal(got.onAccent, '#ffffff');
      assert.ok(Math.abs(got.chat - 24 / 14) < 1e-9);
    } finally {
      await page.close();
    }
  });

  it('reduced motion stops animations and transitions, except the spinner and the splash ring', async () => {
    const page = await openWith({ reducedMotion: 'on' });
    try {
      const got = await page.evaluate(() => {
        const make = (attr?: string) => {
          const el = document.createElement('div');
          el.style.animation = 'spin 0.7s linear infinite';
          el.style.transition = 'opacity .3s';
          if (attr) el.setAttribute('data-keep-motion', attr);
          document.body.appendChild(el);
          const s = getComputedStyle(el);
          return [s.animationDuration, s.animationIterationCount, s.transitionDuration];
        };
        return {
          motion: document.documentElement.dataset.motion,
          dur: getComputedStyle(document.documentElement).getPropertyValue('--dur').trim(),
          plain: make(),
          spinner: make('spinner'),
          ring: make('splash-ring'),
        };
      });
      assert.equal(got.motion, 'reduced');
      assert.equal(got.dur, '0s');
      assert.deepEqual(got.plain, ['1e-06s', '1', '1e-06s']);
      assert.deepEqual(got.spinner.slice(0, 2), ['1.2s', 'infinite']);
      assert.deepEqual(got.ring.slice(0, 2), ['2.4s', 'infinite']);
    } finally {
      await page.close();
    }
  });

  it('draws the focus ring on a keyboard-focused button, not on a text input', async () => {
    const page = await openWith();
    try {
      await page.evaluate(() => {
        const button = document.createElement('button');
        button.id = 'b';
        button.textContent = 'ok';
        const input = document.createElement('input');
        input.id = 'i';
        document.body.prepend(input);
        document.body.prepend(button);
      });
      await page.keyboard.press('Tab');
      const buttonShadow = await page.evaluate(() => [
        document.activeElement?.id,
        getComputedStyle(document.activeElement!).boxShadow,
      ]);
      await page.keyboard.press('Tab');
      const inputShadow = await page.evaluate(() => [
        document.activeElement?.id,
        getComputedStyle(document.activeElement!).boxShadow,
      ]);
      assert.equal(buttonShadow[0], 'b');
      assert.match(buttonShadow[1]!, /rgb\(255, 138, 76\) 0px 0px 0px 4px/);
      assert.deepEqual(inputShadow, ['i', 'none']);
    } finally {
      await page.close();
    }
  });
});
