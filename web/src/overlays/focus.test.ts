import { afterEach, describe, expect, it } from 'vitest';
import {
  catchFallenFocus,
  FOCUS_COMPOSER_EVENT,
  focusablesInView,
  rememberFocus,
  tabAmongInView,
  tabStopInView,
  wrapTabAtPageEnds,
  type FocusReturn,
} from './focus';

afterEach(() => document.body.replaceChildren());

function button(name: string): HTMLButtonElement {
  const el = document.createElement('button');
  el.textContent = name;
  document.body.append(el);
  return el;
}

/** Runs catchFallenFocus and says where the keyboard went: an element's text, "composer" or "stayed". */
function whereFocusGoes(next?: () => HTMLElement | null): string {
  let composerAsked = false;
  const onAsk = () => (composerAsked = true);
  document.addEventListener(FOCUS_COMPOSER_EVENT, onAsk);
  const before = document.activeElement;
  catchFallenFocus(next);
  document.removeEventListener(FOCUS_COMPOSER_EVENT, onAsk);
  if (composerAsked) return 'composer';
  return document.activeElement === before ? 'stayed' : (document.activeElement?.textContent ?? '');
}

describe('catchFallenFocus', () => {
  it('hands the keyboard on only when the focused control went away', () => {
    const cases: [string, (join: HTMLElement) => void, ((join: HTMLElement) => HTMLElement | null) | undefined, string][] = [
      [
        'the focused control left: the composer',
        () => {
          const gone = button('Disconnect');
          gone.focus();
          gone.remove();
        },
        undefined,
        'composer',
      ],
      [
        'the focused control left: the element asked for first',
        () => {
          const gone = button('Disconnect');
          gone.focus();
          gone.remove();
        },
        (join) => join,
        'Join voice',
      ],
      ['the element asked for is not there: the composer', () => {}, () => null, 'composer'],
      ['a focus held elsewhere stays', () => button('Mute').focus(), (join) => join, 'stayed'],
    ];
    for (const [name, arrange, next, expected] of cases) {
      document.body.replaceChildren();
      (document.activeElement as HTMLElement | null)?.blur();
      const join = button('Join voice');
      arrange(join);
      expect({ name, went: whereFocusGoes(next && (() => next(join))) }).toEqual({ name, went: expected });
    }
  });
});

describe('rememberFocus', () => {
  interface Page {
    opener: HTMLButtonElement;
    elsewhere: HTMLButtonElement;
    layer: HTMLDivElement;
    inLayer: HTMLButtonElement;
    next: HTMLButtonElement;
  }
  interface Case {
    name: string;
    /** Whether the opener holds the keyboard as the layer opens (else the page does). */
    fromOpener: boolean;
    options?: (p: Page) => FocusReturn;
    /** While the layer is open, before it goes. */
    meanwhile?: (p: Page) => void;
    /** In the same change as the layer's going, after its cleanup gave the focus back. */
    sameChange?: (p: Page) => void;
    /** Where the keyboard is once the change is done: an element's text, "composer" or "page". */
    expected: string;
  }
  const inLayer = (p: Page): FocusReturn => ({ layer: () => p.layer });
  const cases: Case[] = [
    { name: 'the layer held it: back on the opener', fromOpener: true, options: inLayer, expected: 'Opener' },
    {
      name: 'it fell to the page: back on the opener',
      fromOpener: true,
      meanwhile: (p) => p.inLayer.blur(),
      expected: 'Opener',
    },
    {
      name: 'held elsewhere meanwhile: stays',
      fromOpener: true,
      options: inLayer,
      meanwhile: (p) => p.elsewhere.focus(),
      expected: 'Elsewhere',
    },
    {
      name: 'the opener left meanwhile: on to the composer',
      fromOpener: true,
      options: inLayer,
      meanwhile: (p) => p.opener.remove(),
      expected: 'composer',
    },
    {
      name: 'the opener left meanwhile: on to the element asked for',
      fromOpener: true,
      options: (p) => ({ layer: () => p.layer, next: () => p.next }),
      meanwhile: (p) => p.opener.remove(),
      expected: 'Next',
    },
    {
      name: 'the opener leaves in the same change: on to the composer once it is done',
      fromOpener: true,
      options: inLayer,
      sameChange: (p) => p.opener.remove(),
      expected: 'composer',
    },
    {
      name: 'given back, then put on the page (a press on nothing): left there',
      fromOpener: true,
      options: inLayer,
      sameChange: (p) => p.opener.blur(),
      expected: 'page',
    },
    {
      name: 'taken from the page by a layer a person opened: the page stays as it was',
      fromOpener: false,
      options: inLayer,
      expected: 'page',
    },
    {
      name: 'taken from the page by a layer that took it: on to the composer',
      fromOpener: false,
      options: (p) => ({ layer: () => p.layer, fromPage: true }),
      expected: 'composer',
    },
    {
      name: 'the layer and the opener left meanwhile: on to the element asked for',
      fromOpener: true,
      options: (p) => ({ next: () => p.next }),
      meanwhile: (p) => {
        p.layer.remove();
        p.opener.remove();
      },
      expected: 'Next',
    },
  ];

  it('gives the focus back to where it came from, or hands it on when that is gone', async () => {
    for (const c of cases) {
      document.body.replaceChildren();
      (document.activeElement as HTMLElement | null)?.blur();
      const opener = button('Opener');
      const elsewhere = button('Elsewhere');
      const next = button('Next');
      const layer = document.createElement('div');
      const held = document.createElement('button');
      held.textContent = 'In layer';
      layer.append(held);
      const p: Page = { opener, elsewhere, layer, inLayer: held, next };
      if (c.fromOpener) opener.focus();
      const giveBack = rememberFocus(c.options?.(p));
      document.body.append(layer);
      held.focus();
      c.meanwhile?.(p);

      let composerAsked = false;
      const onAsk = () => (composerAsked = true);
      document.addEventListener(FOCUS_COMPOSER_EVENT, onAsk);
      giveBack();
      layer.remove();
      c.sameChange?.(p);
      await new Promise((r) => setTimeout(r));
      document.removeEventListener(FOCUS_COMPOSER_EVENT, onAsk);

      const active = document.activeElement;
      const went = composerAsked ? 'composer' : !active || active === document.body ? 'page' : active.textContent;
      expect({ name: c.name, went }).toEqual({ name: c.name, went: c.expected });
    }
  });
});

describe('focusablesInView', () => {
  /** A scroller showing 100..400 px, holding controls laid out at [top, bottom] (the page has no layout). */
  function scroller(controls: [name: string, top: number, bottom: number, tabIndex?: number][]): HTMLElement {
    const root = document.createElement('div');
    const at = (el: Element, top: number, bottom: number) =>
      (el.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: top, width: 50, height: bottom - top }));
    at(root, 100, 400);
    for (const [name, top, bottom, tabIndex] of controls) {
      const el = document.createElement('button');
      el.textContent = name;
      if (tabIndex !== undefined) el.tabIndex = tabIndex;
      at(el, top, bottom);
      root.append(el);
    }
    document.body.append(root);
    return root;
  }

  it('takes the first control Tab visits that is wholly in sight, else the nearest to it', () => {
    const cases: [string, Parameters<typeof scroller>[0], string | null][] = [
      [
        'above the view, then in it',
        [
          ['above', -300, -270],
          ['in', 150, 180],
        ],
        'in',
      ],
      [
        'cut by the top edge',
        [
          ['cut', 90, 120],
          ['in', 150, 180],
        ],
        'in',
      ],
      ['touching both edges counts', [['edges', 100, 400]], 'edges'],
      [
        'hidden (no box), then in sight',
        [
          ['hidden', 0, 0],
          ['in', 150, 180],
        ],
        'in',
      ],
      [
        'out of the tab order',
        [
          ['skipped', 150, 180, -1],
          ['in', 200, 230],
        ],
        'in',
      ],
      ['cut by the bottom edge, nothing else', [['cut', 390, 420]], 'cut'],
      [
        'taller than the view: the first whose top is in sight',
        [
          ['cut at the top', 50, 130],
          ['tall', 150, 700],
          ['below', 710, 740],
        ],
        'tall',
      ],
      [
        'one control cut by both edges',
        [
          ['above', -300, -270],
          ['huge', 0, 900],
        ],
        'huge',
      ],
      [
        'nothing in sight',
        [
          ['above', 0, 30],
          ['below', 500, 530],
        ],
        null,
      ],
    ];
    for (const [name, controls, expected] of cases) {
      const root = scroller(controls);
      expect(focusablesInView(root)[0]?.textContent ?? null, name).toBe(expected);
      root.remove();
    }
  });

  it('prefers a control whose row starts in sight to one in a row cut by the top edge', () => {
    // Row "cut" spans 60..160 (its top above the view), its chip 120..140 in sight;
    // row "next" starts at 170.
    const root = scroller([
      ['cut', 60, 160],
      ['next', 170, 200],
    ]);
    const rowOf: Record<string, [number, number]> = { cut: [60, 160], next: [170, 200] };
    for (const button of root.querySelectorAll('button')) {
      const row = document.createElement('div');
      const [top, bottom] = rowOf[button.textContent!];
      row.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: top, width: 50, height: bottom - top });
      const chipTop = button.textContent === 'cut' ? 120 : top;
      button.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: chipTop, width: 50, height: 20 });
      button.replaceWith(row);
      row.append(button);
    }
    const itemOf = (el: HTMLElement) => el.parentElement!;
    expect(focusablesInView(root, itemOf)[0]?.textContent).toBe('next');
    // Nothing else in sight: the chip of the cut row still takes the keyboard.
    root.querySelectorAll('div')[1].remove();
    expect(focusablesInView(root, itemOf)[0]?.textContent).toBe('cut');
    root.remove();
  });
});

describe('tabStopInView', () => {
  /**
   * The page: "sidebar" and "header" buttons, a scroller showing 100..400 px
   * with controls laid out at [top, bottom] (a name starting "hidden" is
   * visibility: hidden), and a "composer" after it unless `composer` is false.
   */
  function page(controls: [name: string, top: number, bottom: number][], composer = true): HTMLElement {
    const box = (el: Element, top: number, bottom: number) => {
      el.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: top, width: 50, height: bottom - top });
      el.getClientRects = () => [el.getBoundingClientRect()] as never;
    };
    const root = document.createElement('div');
    root.tabIndex = -1;
    root.setAttribute('aria-label', 'list');
    box(root, 100, 400);
    for (const [name, top, bottom] of controls) {
      const el = document.createElement('button');
      el.textContent = name;
      if (name.startsWith('hidden')) el.style.visibility = 'hidden';
      box(el, top, bottom);
      root.append(el);
    }
    const outside = (name: string) => {
      const el = document.createElement('button');
      el.textContent = name;
      box(el, 0, 30);
      return el;
    };
    document.body.append(outside('sidebar'), outside('header'), root);
    if (composer) document.body.append(outside('composer'));
    return root;
  }
  const nameOf = (el: Element | null | undefined) => el?.getAttribute('aria-label') ?? el?.textContent ?? null;
  const named = (name: string) =>
    name === 'list'
      ? document.querySelector<HTMLElement>('[tabindex="-1"]')!
      : [...document.querySelectorAll('button')].find((b) => b.textContent === name)!;
  const rows: [string, number, number][] = [
    ['above', -300, -270],
    ['cut', 90, 120],
    ['a', 150, 180],
    ['b', 200, 230],
    ['hidden', 240, 260],
    ['c', 300, 330],
    ['below', 500, 530],
  ];

  it('stops only at the controls in sight inside the scroller, and leaves it past them', () => {
    const cases: [what: string, controls: typeof rows, composer: boolean, from: string, backwards: boolean, to: string | null][] =
      [
        ['into the list from before it: the first in sight', rows, true, 'header', false, 'a'],
        ['into the list from after it: the last in sight', rows, true, 'composer', true, 'c'],
        ['on to the next in sight', rows, true, 'a', false, 'b'],
        ['past a hidden control, which refuses the focus', rows, true, 'b', false, 'c'],
        ['back to the one before in sight', rows, true, 'c', true, 'b'],
        ['back from the first in sight: out, to the control before the list', rows, true, 'a', true, 'header'],
        ['on from the last in sight: out, to the control after the list', rows, true, 'c', false, 'composer'],
        ['from the list itself: the first in sight', rows, true, 'list', false, 'a'],
        ['back from the list itself: out', rows, true, 'list', true, 'header'],
        ['from a control above the view: the first in sight after it', rows, true, 'above', false, 'a'],
        ['back from a control above the view: out', rows, true, 'above', true, 'header'],
        ['back from a control below the view: the last in sight', rows, true, 'below', true, 'c'],
        ['on from a control below the view: out', rows, true, 'below', false, 'composer'],
        ['on from the last with nothing after the list: round to the page’s first', rows, false, 'c', false, 'sidebar'],
        ['outside, not entering the list: the engine’s', rows, true, 'sidebar', false, null],
        ['outside, back from before the list: the engine’s', rows, true, 'header', true, null],
        ['outside, on from after the list: the engine’s', rows, true, 'composer', false, null],
        ['nothing in sight: the list itself is the stop in', [['above', -300, -270]], true, 'header', false, 'list'],
        ['nothing in sight: the list itself is the stop back in', [['above', -300, -270]], true, 'composer', true, 'list'],
        ['nothing in sight: on from the list, out', [['above', -300, -270]], true, 'list', false, 'composer'],
        ['nothing in sight: back from the list, out', [['above', -300, -270]], true, 'list', true, 'header'],
      ];
    for (const [what, controls, composer, from, backwards, to] of cases) {
      document.body.replaceChildren();
      const root = page(controls, composer);
      named(from).focus();
      expect(nameOf(document.activeElement), `${what}: focused from`).toBe(from);
      expect(nameOf(tabStopInView(root, backwards, (el) => el)), what).toBe(to);
    }
  });

  it('counts what a bar drawn over the list covers as out of sight', () => {
    // An unread bar over the list's top (100..140) and a jump bar over its bottom (360..392).
    const bar = (top: number, bottom: number) => {
      const el = document.createElement('div');
      el.getBoundingClientRect = () => DOMRect.fromRect({ x: 16, y: top, width: 30, height: bottom - top });
      return el;
    };
    const covered: [string, number, number][] = [
      ['under the top bar', 110, 130],
      ['cut by the top bar', 130, 160],
      ['a', 170, 200],
      ['b', 300, 330],
      ['cut by the jump bar', 340, 370],
      ['under the jump bar', 365, 390],
    ];
    const both = [bar(100, 140), bar(360, 392)];
    const cases: [what: string, covers: HTMLElement[], from: string, backwards: boolean, to: string | null][] = [
      ['into the list from before it: the first below the top bar', both, 'header', false, 'a'],
      ['into the list from after it: the last above the jump bar', both, 'composer', true, 'b'],
      ['on from the last above the jump bar: out', both, 'b', false, 'composer'],
      ['back from the first below the top bar: out', both, 'a', true, 'header'],
      ['no bars: the control at the top edge', [], 'header', false, 'under the top bar'],
      ['no bars: the control at the bottom edge', [], 'composer', true, 'under the jump bar'],
      ['a bar not shown (no box) covers nothing', [bar(0, 0)], 'header', false, 'under the top bar'],
    ];
    for (const [what, covers, from, backwards, to] of cases) {
      document.body.replaceChildren();
      const root = page(covered);
      named(from).focus();
      expect(nameOf(tabStopInView(root, backwards, (el) => el, covers)), what).toBe(to);
    }
    // Everything in sight is under the bars: the list itself is the stop.
    document.body.replaceChildren();
    const root = page([covered[0], covered[5]]);
    named('header').focus();
    expect(nameOf(tabStopInView(root, false, (el) => el, both))).toBe('list');
  });

  it('moves the focus for a press no control handled, and leaves every other press alone', () => {
    const cases: [what: string, from: string, init: KeyboardEventInit, handled: boolean, to: string][] = [
      ['Shift+Tab from the composer', 'composer', { shiftKey: true }, false, 'c'],
      ['Tab from the last in sight', 'c', {}, false, 'composer'],
      ['Tab not entering the list', 'sidebar', {}, false, 'sidebar'],
      ['Ctrl+Tab', 'composer', { shiftKey: true, ctrlKey: true }, false, 'composer'],
      ['handled by a control already', 'composer', { shiftKey: true }, true, 'composer'],
      ['another key', 'a', { key: 'ArrowDown' }, false, 'a'],
    ];
    for (const [what, from, init, handled, to] of cases) {
      document.body.replaceChildren();
      const root = page(rows);
      named(from).focus();
      const event = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true, ...init });
      if (handled) event.preventDefault();
      tabAmongInView(event, root);
      expect([document.activeElement?.textContent, event.defaultPrevented], what).toEqual([to, handled || to !== from]);
    }
  });
});

describe('wrapTabAtPageEnds', () => {
  it('moves Tab on from the last control to the first and Shift+Tab back; leaves every other press to the engine', () => {
    const [first, middle, last] = ['first', 'middle', 'last'].map(button);
    const skipped = document.createElement('button');
    skipped.tabIndex = -1;
    skipped.textContent = 'skipped';
    document.body.append(skipped);
    // Drawn controls have boxes (the test page lays nothing out); one after the
    // last that is not drawn is not where Tab stops.
    for (const el of [first, middle, last, skipped]) el.getClientRects = () => [new DOMRect(0, 0, 10, 10)] as never;
    button('not drawn');
    // Controls with boxes that nobody sees, at both ends: the engine's Tab passes them by.
    const hidden = (where: 'prepend' | 'append', style: string, inside: boolean) => {
      const el = document.createElement('button');
      el.textContent = `hidden ${where}`;
      el.getClientRects = () => [new DOMRect(0, 0, 10, 10)] as never;
      if (inside) {
        const box = document.createElement('div');
        box.setAttribute('style', style);
        box.append(el);
        document.body[where](box);
      } else {
        el.setAttribute('style', style);
        document.body[where](el);
      }
    };
    hidden('append', 'visibility: hidden', false);
    hidden('append', 'visibility: hidden', true);
    hidden('prepend', 'visibility: collapse', false);
    hidden('prepend', 'visibility: hidden', true);
    const cases: [string, HTMLElement, KeyboardEventInit, boolean, string][] = [
      ['Tab on the last', last, {}, false, 'first'],
      ['Shift+Tab on the first', first, { shiftKey: true }, false, 'last'],
      ['Tab in the middle', middle, {}, false, 'middle'],
      ['Shift+Tab on the last', last, { shiftKey: true }, false, 'last'],
      ['Ctrl+Tab on the last', last, { ctrlKey: true }, false, 'last'],
      ['Tab on the last, already handled by a layer', last, {}, true, 'last'],
    ];
    for (const [what, from, init, handled, to] of cases) {
      from.focus();
      const event = new KeyboardEvent('keydown', { key: 'Tab', cancelable: true, ...init });
      if (handled) event.preventDefault();
      wrapTabAtPageEnds(event);
      expect([document.activeElement?.textContent, event.defaultPrevented], what).toEqual([
        to,
        handled || to !== from.textContent,
      ]);
    }
  });
});
