import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLayoutEffect } from 'react';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { expressionActions } from '../expressions/expressionStore';
import { appStore } from '../stores/appStore';
import * as markdown from '../markdown/markdown';
import * as data from './emojiData';
import { EmojiPicker } from './EmojiPicker';

const raw: data.RawEmoji[] = [
  { hexcode: '1F525', label: 'fire', unicode: '🔥', group: 8, order: 3 },
  { hexcode: '1F600', label: 'grinning face', unicode: '😀', group: 0, order: 1 },
  { hexcode: '1F389', label: 'party popper', unicode: '🎉', group: 6, order: 2 },
];
const anchor = { left: 300, top: 500, right: 320, bottom: 520 };

function open(props: Partial<Parameters<typeof EmojiPicker>[0]> = {}) {
  const onPick = vi.fn();
  const onClose = vi.fn();
  const view = render(<EmojiPicker anchor={anchor} onPick={onPick} onClose={onClose} {...props} />);
  return { onPick, onClose, view };
}

// Mounting the picker in jsdom takes seconds when the machine is loaded; so can
// the idle turn that draws the categories after the first.
const LOADED = { timeout: 10_000 };
describe('EmojiPicker', { timeout: 30_000 }, () => {
  beforeEach(async () => {
    localStorage.clear();
    data.resetEmojiDataForTests();
    await data.loadEmojiData(() => Promise.resolve({ list: raw, shortcodes: { '1F525': 'fire' } }));
    appStore.setState({ spaces: { s1: { id: 's1', name: 'Night Owls' } as never }, spaceOrder: ['s1'] });
    expressionActions.reset([
      { spaceId: 's1', emojis: [{ id: '7', name: 'fire', animated: false, creatorId: 'u' }], stickers: [], sounds: [] },
    ]);
  });
  afterEach(() => expressionActions.reset([]));

  it('shows the defaults under "Frequently used", the Space pack and the categories', () => {
    open();
    expect(screen.getByRole('button', { name: 'Frequently used', expanded: true })).toBeTruthy();
    expect(screen.getByRole('button', { name: '🔥' })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Night Owls/, expanded: true })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Smileys & Emotion/, expanded: true })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Packs' })).toBeTruthy();
  });

  it('marks the section shown at the top in the render that opens it, not in a second render', () => {
    // A sibling's layout effect runs in the open's own commit, before any re-render.
    let markedAtCommit: string | null | undefined;
    function Probe() {
      useLayoutEffect(() => {
        markedAtCommit = document.querySelector('nav[aria-label="Packs"] [aria-current="true"]')?.getAttribute('aria-label');
      }, []);
      return null;
    }
    render(
      <>
        <EmojiPicker anchor={anchor} onPick={() => {}} onClose={() => {}} />
        <Probe />
      </>,
    );
    expect(markedAtCommit).toBe('Frequently used');
  });

  it('opens placed at its own size, its field focused, in the commit that opens it', () => {
    // A hidden measure first would lay the whole picker out twice and restyle it as it shows.
    let atCommit: { left: string; visibility: string; width: string; focused: boolean } | undefined;
    function Probe() {
      useLayoutEffect(() => {
        const dialog = document.querySelector<HTMLElement>('[role="dialog"][aria-label="Emoji picker"]')!;
        atCommit = {
          left: dialog.style.left,
          visibility: dialog.style.visibility,
          width: dialog.style.width,
          focused: document.activeElement === screen.getByPlaceholderText('Find an emoji'),
        };
      }, []);
      return null;
    }
    render(
      <>
        <EmojiPicker anchor={anchor} onPick={() => {}} onClose={() => {}} />
        <Probe />
      </>,
    );
    expect(atCommit).toMatchObject({ visibility: '', width: '416px', focused: true });
    expect(atCommit?.left).not.toBe('-10000px');
  });

  it('searches with or without colons, custom emoji first, and Enter picks the first', () => {
    const { onPick, onClose } = open({ spaceId: 's1' });
    const field = screen.getByPlaceholderText('Find an emoji');
    fireEvent.change(field, { target: { value: ':fire:' } });
    const cells = screen
      .getAllByRole('button')
      .filter((b) => b.getAttribute('aria-label') === ':fire:' || b.getAttribute('aria-label') === 'fire');
    expect(cells.map((c) => c.getAttribute('aria-label'))).toEqual([':fire:', 'fire']);
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith('<:fire:7>');
    expect(onClose).toHaveBeenCalled();
  });

  it('says when nothing matches', () => {
    open();
    fireEvent.change(screen.getByPlaceholderText('Find an emoji'), { target: { value: 'zzz' } });
    expect(screen.getByText('No emoji match “zzz”')).toBeTruthy();
  });

  it('Shift-click picks several and stays open; each pick goes first in the recent list', async () => {
    const { onPick, onClose } = open();
    // The first category comes with the picker; the others right after its first frame.
    expect(screen.getByRole('button', { name: 'grinning face' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'party popper' })).toBeNull();
    await screen.findByRole('button', { name: 'party popper' }, LOADED);
    for (const name of ['grinning face', 'party popper', 'fire'])
      fireEvent.click(screen.getByRole('button', { name }), { shiftKey: true });
    expect(onPick.mock.calls.map((c) => c[0])).toEqual(['😀', '🎉', '🔥']);
    expect(onClose).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem('qn.emoji.recent')!).slice(0, 3)).toEqual(['🔥', '🎉', '😀']);
  });

  it('a collapsed section stays collapsed when the picker opens again', () => {
    const { view } = open();
    fireEvent.click(screen.getByRole('button', { name: /Night Owls/, expanded: true }));
    expect(screen.queryByRole('button', { name: ':fire:' })).toBeNull();
    view.unmount();
    open();
    expect(screen.getByRole('button', { name: /Night Owls/, expanded: false }).textContent).toContain('1');
    expect(screen.queryByRole('button', { name: ':fire:' })).toBeNull();
  });

  it('a failed data load shows the error with a retry', async () => {
    data.resetEmojiDataForTests();
    const load = vi.spyOn(data, 'loadEmojiData').mockRejectedValueOnce(new Error('chunk failed'));
    open();
    expect(await screen.findByText('Emoji could not be loaded.', {}, LOADED)).toBeTruthy();
    load.mockResolvedValueOnce(data.buildEntries(raw, {}));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Try again' })));
    expect(await screen.findByRole('button', { name: 'party popper' }, LOADED)).toBeTruthy();
  });
});

describe('EmojiPicker search: buttons built per keystroke', { timeout: 30_000 }, () => {
  // 130 "star" emoji and 130 "moon" emoji (more results than a search keeps).
  const many: data.RawEmoji[] = ['star', 'moon'].flatMap((word, w) =>
    Array.from({ length: 130 }, (_, i) => {
      const code = 0x1f300 + w * 200 + i;
      return { hexcode: code.toString(16), label: `${word} ${i}`, unicode: String.fromCodePoint(code), group: 3, order: code };
    }),
  );

  beforeEach(async () => {
    localStorage.clear();
    data.resetEmojiDataForTests();
    await data.loadEmojiData(() => Promise.resolve({ list: many, shortcodes: {} }));
    appStore.setState({ spaces: {}, spaceOrder: [] });
    expressionActions.reset([]);
  });

  /** Buttons added to the page while `run` runs. */
  function built(run: () => void): number {
    const added: Node[] = [];
    const watch = new MutationObserver((records) => records.forEach((r) => added.push(...r.addedNodes)));
    watch.observe(document.body, { childList: true, subtree: true });
    run();
    for (const r of watch.takeRecords()) added.push(...r.addedNodes);
    watch.disconnect();
    return added.reduce(
      (n, node) => n + (node instanceof Element ? (node.matches('button') ? 1 : 0) + node.querySelectorAll('button').length : 0),
      0,
    );
  }

  // Each row: the keystrokes typed in turn, and at most how many buttons each may build.
  it.each([
    ['a first keystroke builds no more than the box shows and two rows', ['s'], [9 * 12]],
    ['a narrower query reuses the buttons it had', ['s', 'st', 'sta', 'star'], [9 * 12, 0, 0, 0]],
    ['another word of as many results reuses them all', ['star', 'moon', 'star 1', 'moon 1'], [9 * 12, 0, 0, 0]],
  ])('%s', async (_, keys, most) => {
    open();
    await screen.findByRole('button', { name: 'star 129' }, LOADED);
    const field = screen.getByPlaceholderText('Find an emoji');
    const counts = keys.map((value) => built(() => fireEvent.change(field, { target: { value } })));
    counts.forEach((n, i) => expect(n, `buttons built by "${keys[i]}"`).toBeLessThanOrEqual(most[i]));
  });

  /** One of the picker's idle turns (without requestIdleCallback, as here: a frame, then a task). */
  const idleTurn = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

  /** The picker left open until a turn of its idle work builds nothing more. */
  async function settled(): Promise<void> {
    for (let turn = 0, quiet = 0; quiet < 2; turn++) {
      expect(turn, 'idle turns before the picker builds nothing more').toBeLessThan(20);
      const added: Node[] = [];
      const watch = new MutationObserver((records) => records.forEach((r) => added.push(...r.addedNodes)));
      watch.observe(document.body, { childList: true, subtree: true });
      await idleTurn();
      added.push(...watch.takeRecords().flatMap((r) => [...r.addedNodes]));
      watch.disconnect();
      quiet = added.some((n) => n instanceof Element && (n.matches('button') || n.querySelector('button'))) ? 0 : quiet + 1;
    }
  }

  // Once the picker has been idle after opening, no keystroke builds a button:
  // the first screen of result places is there, hidden, to be filled.
  it.each([
    ['the first letter', ['s'], [0]],
    ['a query with many results after one with few', ['star 12', 'moon'], [0, 0]],
    ['a narrower query, then the wider one again', ['star', 'star 12', 'star'], [0, 0, 0]],
  ])('once idle, %s builds no buttons', async (_, keys, most) => {
    open();
    await screen.findByRole('button', { name: 'star 129' }, LOADED);
    await settled();
    const field = screen.getByPlaceholderText('Find an emoji');
    const counts = keys.map((value) => built(() => fireEvent.change(field, { target: { value } })));
    counts.forEach((n, i) => expect(n, `buttons built by "${keys[i]}"`).toBeLessThanOrEqual(most[i]));
  });

  it('places the results do not reach are hidden: out of the accessibility tree and the tab order', async () => {
    open();
    await screen.findByRole('button', { name: 'star 129' }, LOADED);
    await settled();
    const field = screen.getByPlaceholderText('Find an emoji');
    const accessible = () => screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'));
    fireEvent.change(field, { target: { value: 'moon' } });
    fireEvent.change(field, { target: { value: 'star 12' } });
    const few = ['star 12', ...Array.from({ length: 10 }, (_, i) => `star 12${i}`)];
    expect(accessible().sort()).toEqual(few.sort());
    // The places past them keep a button (and its last emoji), hidden, so not reached by Tab either.
    const places = [...screen.getByRole('button', { name: 'star 12' }).parentElement!.children] as HTMLElement[];
    expect(places.length).toBeGreaterThanOrEqual(9 * 12);
    expect(places.filter((b) => !b.hidden).map((b) => b.getAttribute('aria-label'))).toEqual(accessible());
    // Nothing searched: the results' box is hidden with all it keeps.
    fireEvent.change(field, { target: { value: '' } });
    expect(places[0].parentElement!.hidden).toBe(true);
    fireEvent.change(field, { target: { value: 'zzz' } });
    expect(screen.getByText('No emoji match “zzz”')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('the results past the first screen come when idle, in rank order, and Enter still picks the first', async () => {
    const { onPick } = open();
    const field = screen.getByPlaceholderText('Find an emoji');
    fireEvent.change(field, { target: { value: 'moon' } });
    const shown = () =>
      screen
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label'))
        .filter((name) => name?.startsWith('moon'));
    expect(shown().length).toBeLessThan(120);
    await screen.findByRole('button', { name: 'moon 119' }, LOADED);
    expect(shown()).toEqual(Array.from({ length: 120 }, (_, i) => `moon ${i}`));
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onPick).toHaveBeenCalledWith(String.fromCodePoint(0x1f300 + 200));
  });

  it('a keystroke lays nothing out in its handler and draws only the field and the results', async () => {
    open();
    await screen.findByRole('button', { name: 'star 129' }, LOADED);
    await act(async () => {}); // the effects of drawing every category run now, not in the first keystroke
    const field = screen.getByPlaceholderText('Find an emoji');
    // Every "Frequently used" cell asks whether it holds a custom emoji when drawn.
    const drawnRecent = vi.spyOn(markdown, 'parseCustomEmoji');
    const measured = vi.spyOn(Element.prototype, 'getBoundingClientRect');
    for (const value of ['s', 'st', 'moon']) {
      fireEvent.change(field, { target: { value } });
      fireEvent.mouseEnter(screen.getByRole('button', { name: /^(star|moon) 0$/ }));
    }
    // The hidden sections were measured for a mark no one sees, and everything drawn again.
    expect(measured, 'layout reads while searching').not.toHaveBeenCalled();
    expect(drawnRecent, 'sections drawn again while searching').not.toHaveBeenCalled();
    // Clearing the search shows the sections again: the rail's mark follows the box again.
    fireEvent.change(field, { target: { value: '' } });
    expect(measured).toHaveBeenCalled();
    expect(screen.getByRole('navigation', { name: 'Packs' }).querySelector('[aria-current="true"]')).toBeTruthy();
    drawnRecent.mockRestore();
    measured.mockRestore();
  });

  it('scrolling the results draws the rest at once', () => {
    open();
    fireEvent.change(screen.getByPlaceholderText('Find an emoji'), { target: { value: 'star' } });
    expect(screen.queryByRole('button', { name: 'star 119' })).toBeNull();
    fireEvent.scroll(screen.getByRole('button', { name: 'star 0' }).closest('div[class]')!.parentElement!);
    expect(screen.getByRole('button', { name: 'star 119' })).toBeTruthy();
  });
});
