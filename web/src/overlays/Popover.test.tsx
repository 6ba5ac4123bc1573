import { describe, expect, it } from 'vitest';
import { useLayoutEffect } from 'react';
import { fireEvent, render } from '@testing-library/react';
import { Popover } from './Popover';
import { place } from './place';

const anchor = { left: 600, top: 500, right: 620, bottom: 520 };

/** What the popover looks like in the commit that mounts it (a later sibling's layout effect runs in that commit). */
function atFirstCommit(size?: { width: number; height: number }) {
  let seen: { left: string; width: string; visibility: string; focused: boolean } | null = null;
  function Probe() {
    useLayoutEffect(() => {
      const el = document.querySelector<HTMLElement>('[data-testid="pop"]')!;
      seen = {
        left: el.style.left,
        width: el.style.width,
        visibility: el.style.visibility,
        focused: document.activeElement?.id === 'field',
      };
    }, []);
    return null;
  }
  const view = render(
    <>
      <Popover
        anchor={anchor}
        side="top"
        align="end"
        onClose={() => {}}
        autoFocus
        size={size}
        rootProps={{ 'data-testid': 'pop' } as object}
      >
        <input id="field" />
      </Popover>
      <Probe />
    </>,
  );
  return { seen: seen!, view };
}

describe('Popover placing', () => {
  it.each([
    ['with its size given', { width: 416, height: 440 }],
    ['measured', undefined],
  ])('%s, gives the focus back to where it came from when it goes', (_, size) => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { view } = atFirstCommit(size);
    expect(document.activeElement?.id).toBe('field');
    view.unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('with its size given, is that size, placed, shown and focused in the commit that mounts it', () => {
    const size = { width: 416, height: 440 };
    const { seen } = atFirstCommit(size);
    const at = place(anchor, size.width, size.height, 'top', 8, 'end');
    expect(seen).toEqual({ left: `${at.x}px`, width: '416px', visibility: '', focused: true });
  });

  it('without a size, is measured hidden off-screen first, then placed and focused', () => {
    const { seen } = atFirstCommit();
    expect(seen).toEqual({ left: '-10000px', width: '', visibility: 'hidden', focused: false });
    const el = document.querySelector<HTMLElement>('[data-testid="pop"]')!;
    expect(el.style.visibility).toBe('');
    expect(document.activeElement?.id).toBe('field');
  });
});

describe('Popover keyboard', () => {
  // The popover is drawn at the page's end, over the page: Tab past its last
  // control went on to the page's controls it covers while it stayed open.
  it.each([
    ['Tab on the last control goes to the first', 'b', false, 'a'],
    ['Shift+Tab on the first control goes to the last', 'a', true, 'b'],
    ['Tab between its controls is left to the engine', 'a', false, null],
  ])('taking the keyboard, keeps Tab inside: %s', (_, from, shiftKey, to) => {
    const page = document.createElement('button');
    document.body.append(page);
    page.focus();
    const view = render(
      <Popover anchor={anchor} onClose={() => {}} autoFocus>
        <button id="a">a</button>
        <button id="b">b</button>
      </Popover>,
    );
    document.getElementById(from)!.focus();
    const moved = !fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });
    expect({ moved, focused: document.activeElement?.id }).toEqual({ moved: to !== null, focused: to ?? from });
    view.unmount();
    page.remove();
  });

  it('not taking the keyboard, leaves Tab to the page', () => {
    const view = render(
      <Popover anchor={anchor} onClose={() => {}}>
        <button id="only">only</button>
      </Popover>,
    );
    document.getElementById('only')!.focus();
    expect(fireEvent.keyDown(document.activeElement!, { key: 'Tab' })).toBe(true);
    view.unmount();
  });
});
