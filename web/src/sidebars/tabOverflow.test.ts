import { describe, expect, it } from 'vitest';
import { edgeMarker, hiddenTabs, scrollToShow, unseenMarkers, wheelDelta, type TabExtent } from './tabOverflow';

// Four 100 px tabs 8 px apart after a 4 px padding: a row 420 px wide when it all shows.
const tabs: TabExtent[] = ['a', 'b', 'c', 'd'].map((id, i) => ({ id, left: 4 + i * 108, right: 104 + i * 108 }));
const SCROLL_WIDTH = 440;

describe('tabs hidden at either end of the row', () => {
  it.each([
    // scrollLeft, clientWidth, inset → before, after
    [0, 440, 0, [], []], // everything fits
    [0, 250, 0, [], ['c', 'd']], // c is cut at 250, d is out
    [0, 250, 20, [], ['c', 'd']],
    [100, 250, 20, ['b', 'a'], ['d']], // nearest first on each side
    [190, 250, 20, ['b', 'a'], []], // scrolled to the end: no fade on the right, d shows whole
    [0.4, 440, 20, [], []], // sub-pixel scroll counts as the start
  ])('at %d of a %d px view with %d px fades', (scrollLeft, clientWidth, inset, before, after) => {
    const r = hiddenTabs(tabs, { scrollLeft, clientWidth, scrollWidth: SCROLL_WIDTH }, inset);
    expect(r).toEqual({ before, after });
  });

  it('a tab under the fade of the end that has more counts as hidden, at the end that has none it does not', () => {
    // b ends at 212: visible whole in a 215 px view, but under a 20 px fade when more tabs follow.
    expect(hiddenTabs(tabs, { scrollLeft: 0, clientWidth: 215, scrollWidth: SCROLL_WIDTH }, 20).after).toEqual(['b', 'c', 'd']);
    expect(hiddenTabs(tabs.slice(0, 2), { scrollLeft: 0, clientWidth: 215, scrollWidth: 216 }, 20).after).toEqual([]);
  });
});

describe('tabs whose marker an edge stands for', () => {
  // The same tabs, a and b with a badge in their last 30 px (before the 11 px padding), c and d without.
  const marked: TabExtent[] = tabs.map((t, i) => (i < 2 ? { ...t, marker: { left: t.right - 30, right: t.right - 11 } } : t));

  it.each([
    // scrollLeft, clientWidth → before, after
    [0, 440, [], []], // everything shows
    [0, 200, [], ['b', 'c', 'd']], // b's badge (182–201) reaches under the 20 px edge at 180
    [0, 225, [], ['c', 'd']], // b is cut by the edge (at 205), its badge shows: not counted twice
    [100, 250, ['a'], ['d']], // a's badge (74–93) is under the edge before (100–120)
    [40, 250, [], ['c', 'd']], // a is cut by the edge before (40–60), its badge (74–93) shows
  ])('at %d of a %d px view with 20 px edges', (scrollLeft, clientWidth, before, after) => {
    expect(unseenMarkers(marked, { scrollLeft, clientWidth, scrollWidth: SCROLL_WIDTH }, 20)).toEqual({ before, after });
  });
});

describe('the marker of a fading edge', () => {
  it.each([
    [[], { kind: 'none' }],
    [[{ kind: 'none' }, { kind: 'none' }], { kind: 'none' }],
    [[{ kind: 'dot' }, { kind: 'none' }], { kind: 'dot' }],
    [[{ kind: 'mentions', count: 2 }, { kind: 'dot' }, { kind: 'mentions', count: 3 }], { kind: 'mentions', count: 5 }],
  ] as const)('%j → %j', (markers, expected) => {
    expect(edgeMarker(markers)).toEqual(expected);
  });
});

describe('scrolling a tab into view clear of the fades', () => {
  it.each([
    // tab [left, right], scrollLeft, width, inset → scrollLeft
    [[120, 220], 0, 300, 40, 0], // shows already
    [[230, 330], 0, 300, 40, 70], // past the right end: moved just enough
    [[20, 120], 100, 300, 40, 0], // past the left end, clamped at the start
    [[280, 380], 250, 300, 40, 240], // under the left fade
    [[100, 260], 0, 200, 40, 80], // wider than the room between the fades: centred
    [[100, 300], 0, 200, 40, 100], // as wide as the row: all of it
    [[100, 400], 0, 200, 40, 100], // wider than the row: its start
  ] as const)('%j from %d in %d px (fade %d) → %d', (tab, scrollLeft, width, inset, expected) => {
    expect(scrollToShow({ left: tab[0], right: tab[1] }, scrollLeft, width, inset)).toBe(expected);
  });
});

describe('a wheel turn over the row', () => {
  it.each([
    [0, 120, 0, 120], // a vertical wheel scrolls sideways
    [-30, 5, 0, -30], // a sideways swipe keeps its own direction
    [0, 3, 1, 120], // lines
    [0, -1, 2, -300], // pages
  ])('dx %d, dy %d, mode %d → %d px', (dx, dy, mode, expected) => {
    expect(wheelDelta(dx, dy, mode, 300)).toBe(expected);
  });
});
