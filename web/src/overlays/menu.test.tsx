import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { MenuLayer } from './MenuLayer';
import { Modal } from './Modal';
import { menuKey, menuPosition, openContextMenu, openMenuAt, useMenu, type MenuItem } from './menu';
import { box } from './zoom';

const five: MenuItem[] = ['a', 'b', 'c', 'd', 'e'].map((label) => ({ label }));
const mixed: MenuItem[] = [
  { kind: 'header', label: 'Channel' },
  { label: 'first' }, // 1
  { label: 'off', disabled: true }, // 2
  { kind: 'separator' },
  { label: 'second' }, // 4
  { label: 'last off', disabled: true }, // 5
];

describe('menu keys', () => {
  it.each<[string, MenuItem[], number | null, string, ReturnType<typeof menuKey>]>([
    ['ArrowDown with none active takes the first', five, null, 'ArrowDown', { type: 'move', active: 0 }],
    ['ArrowUp with none active takes the last', five, null, 'ArrowUp', { type: 'move', active: 4 }],
    ['ArrowDown wraps', five, 4, 'ArrowDown', { type: 'move', active: 0 }],
    ['ArrowUp wraps', five, 0, 'ArrowUp', { type: 'move', active: 4 }],
    ['ArrowDown skips headers, separators and disabled items', mixed, 1, 'ArrowDown', { type: 'move', active: 4 }],
    ['ArrowDown wraps past a trailing disabled item', mixed, 4, 'ArrowDown', { type: 'move', active: 1 }],
    ['ArrowUp skips the disabled item back', mixed, 4, 'ArrowUp', { type: 'move', active: 1 }],
    ['ArrowUp with none active skips a trailing disabled item', mixed, null, 'ArrowUp', { type: 'move', active: 4 }],
    ['ArrowDown with none active skips the header', mixed, null, 'ArrowDown', { type: 'move', active: 1 }],
    ['Home takes the first enabled item', mixed, 4, 'Home', { type: 'move', active: 1 }],
    ['End takes the last enabled item', mixed, 1, 'End', { type: 'move', active: 4 }],
    ['Enter selects the active item', five, 2, 'Enter', { type: 'select', index: 2 }],
    ['Space selects the active item', five, 3, ' ', { type: 'select', index: 3 }],
    ['Enter with none active does nothing', five, null, 'Enter', { type: 'none' }],
    ['Escape closes', five, 1, 'Escape', { type: 'close' }],
    [
      'a menu of disabled items activates nothing',
      [{ label: 'x', disabled: true }],
      null,
      'ArrowDown',
      { type: 'move', active: null },
    ],
    ['other keys do nothing', five, 1, 'a', { type: 'none' }],
  ])('%s', (_name, items, active, key, want) => {
    expect(menuKey(items, active, key)).toEqual(want);
  });
});

describe('menu position', () => {
  const vp = { width: 1000, height: 800 };
  it.each([
    ['fits: stays at the pointer', { x: 100, y: 100, anchor: null }, { x: 100, y: 100 }],
    ['pointer menu near the bottom-right opens up and left', { x: 950, y: 780, anchor: null }, { x: 750, y: 480 }],
    [
      'anchored menu near the bottom opens above the button with a 4 px gap',
      { x: 600, y: 744, anchor: box(600, 710, 40, 30) },
      { x: 600, y: 406 },
    ],
    [
      'anchored menu near the right aligns with the anchor right edge',
      { x: 900, y: 100, anchor: box(900, 60, 80, 36) },
      { x: 780, y: 100 },
    ],
    ['never past the top-left margin', { x: 150, y: 200, anchor: null }, { x: 8, y: 8 }],
  ])('%s', (_name, open, want) => {
    const size = open.x === 150 ? { w: 990, h: 790 } : { w: 200, h: 300 };
    expect(menuPosition(open, size.w, size.h, vp)).toEqual(want);
  });
});

describe('opening menus', () => {
  beforeEach(() => useMenu.setState({ open: null }));

  it('a context menu of falsy items does not open and still blocks the native menu', () => {
    const ev = { clientX: 10, clientY: 20, preventDefault: vi.fn(), stopPropagation: vi.fn() };
    openContextMenu(ev, [false, null, undefined, 0, '']);
    expect(useMenu.getState().open).toBeNull();
    expect(ev.preventDefault).toHaveBeenCalled();
    expect(ev.stopPropagation).toHaveBeenCalled();
  });

  it('drops falsy items and opens at the pointer without an anchor', () => {
    const show = true;
    openContextMenu({ clientX: 10, clientY: 20, preventDefault() {}, stopPropagation() {} }, [
      show && { label: 'x' },
      !show && { label: 'y' },
    ]);
    expect(useMenu.getState().open).toMatchObject({ x: 10, y: 20, items: [{ label: 'x' }], anchor: null });
  });

  // The engine sends the keyboard's contextmenu (menu key, Shift+F10) to the
  // focused element with no button (0 or -1), at that element's centre: a menu
  // opened there covered the row and the one below.
  it.each([
    ['the keyboard on the focused row: under it, anchored to it', 'row', 'row', 0, { x: 50, y: 84, anchored: true }],
    ['the keyboard in a newer engine (button -1)', 'row', 'row', -1, { x: 50, y: 84, anchored: true }],
    ['the keyboard on a control inside the focused row', 'row', 'inner', 0, { x: 50, y: 84, anchored: true }],
    ['the secondary button on the focused row: at the pointer', 'row', 'row', 2, { x: 65, y: 70, anchored: false }],
    ['no button on a row not focused: at the point', 'other', 'row', 0, { x: 65, y: 70, anchored: false }],
  ])('a context menu from %s', (_, focusedId, targetId, button, want) => {
    document.body.innerHTML = '<div id="row" tabindex="0"><span id="inner"></span></div><button id="other"></button>';
    const row = document.getElementById('row')!;
    row.getBoundingClientRect = () => DOMRect.fromRect({ x: 50, y: 60, width: 30, height: 20 });
    document.getElementById(focusedId)!.focus();
    const target = document.getElementById(targetId)!;
    openContextMenu({ clientX: 65, clientY: 70, button, target, preventDefault() {}, stopPropagation() {} }, [{ label: 'x' }]);
    const open = useMenu.getState().open!;
    expect({ x: open.x, y: open.y, anchored: open.anchor !== null }).toEqual(want);
    document.body.innerHTML = '';
  });

  it('openMenuAt opens 4 px under the element, anchored to it', () => {
    const el = document.createElement('button');
    el.getBoundingClientRect = () => ({
      left: 50,
      top: 60,
      width: 30,
      height: 20,
      right: 80,
      bottom: 80,
      x: 50,
      y: 60,
      toJSON() {},
    });
    openMenuAt(el, [{ label: 'x' }]);
    expect(useMenu.getState().open).toMatchObject({ x: 50, y: 84, anchor: { left: 50, top: 60, right: 80, bottom: 80 } });
  });
});

describe('MenuLayer', () => {
  beforeEach(() => useMenu.setState({ open: null }));
  afterEach(() => {
    act(() => useMenu.getState().close());
    cleanup();
  });

  function openWith(items: MenuItem[]) {
    render(<MenuLayer />);
    act(() => useMenu.getState().show(10, 10, items));
    return document.querySelector<HTMLElement>('[role="menu"]')!;
  }

  it('takes focus, moves with the keyboard and selects after closing', () => {
    const order: string[] = [];
    const menu = openWith([
      { label: 'Copy', onSelect: () => order.push(`copy, open=${useMenu.getState().open !== null}`) },
      { label: 'Off', disabled: true },
      { label: 'Delete', danger: true, onSelect: () => order.push('delete') },
    ]);
    expect(document.activeElement).toBe(menu);
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    const active = () => menu.querySelector('[data-active]')?.textContent;
    expect(active()).toBe('Delete');
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(active()).toBe('Copy');
    fireEvent.keyDown(menu, { key: 'Enter' });
    expect(order).toEqual(['copy, open=false']);
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it('closes on Escape, on a press outside, on window blur and resize, not on a press inside', async () => {
    for (const close of ['escape', 'outside', 'blur', 'resize'] as const) {
      const menu = openWith([{ label: 'One' }]);
      await act(() => new Promise((r) => setTimeout(r, 0))); // armed on the next tick
      fireEvent.pointerDown(menu.querySelector('[role="menuitem"]')!);
      expect(useMenu.getState().open, close).not.toBeNull();
      if (close === 'escape') fireEvent.keyDown(menu, { key: 'Escape' });
      if (close === 'outside') fireEvent.pointerDown(document.body);
      if (close === 'blur') fireEvent.blur(window);
      if (close === 'resize') fireEvent(window, new Event('resize'));
      expect(useMenu.getState().open, close).toBeNull();
      cleanup();
    }
  });

  it('clicking a disabled item does nothing; a click on an item selects it', () => {
    const picked = vi.fn();
    const menu = openWith([
      { label: 'Off', disabled: true, onSelect: picked },
      { label: 'On', onSelect: picked },
    ]);
    const [off, on] = menu.querySelectorAll('[role="menuitem"]');
    fireEvent.click(off);
    expect(picked).not.toHaveBeenCalled();
    expect(useMenu.getState().open).not.toBeNull();
    fireEvent.click(on);
    expect(picked).toHaveBeenCalledTimes(1);
    expect(useMenu.getState().open).toBeNull();
  });

  it('a right-click on the menu reaches neither the page nor the parent that rendered the layer', () => {
    const parentMenu = vi.fn();
    render(
      <div onContextMenu={parentMenu}>
        <MenuLayer />
      </div>,
    );
    act(() => useMenu.getState().show(10, 10, [{ label: 'One' }]));
    const item = document.querySelector('[role="menuitem"]')!;
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    item.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(parentMenu).not.toHaveBeenCalled();
  });

  it('each opening starts with no active item, also when it replaces an open menu', () => {
    const menu = openWith([{ label: 'a' }, { label: 'b' }]);
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    expect(menu.querySelector('[data-active]')?.textContent).toBe('a');
    act(() => useMenu.getState().show(20, 20, [{ label: 'c' }, { label: 'd' }]));
    const next = document.querySelector<HTMLElement>('[role="menu"]')!;
    expect(next.textContent).toBe('cd');
    expect(next.querySelector('[data-active]')).toBeNull();
    expect(document.activeElement).toBe(next);
  });

  it('renders server-supplied labels as text', () => {
    const menu = openWith([{ label: '<img src=x onerror=alert(1)>' }]);
    expect(menu.querySelector('img')).toBeNull();
    expect(menu.textContent).toContain('<img src=x onerror=alert(1)>');
  });
});

describe('MenuLayer gives the focus back', () => {
  beforeEach(() => useMenu.setState({ open: null }));
  afterEach(() => {
    act(() => useMenu.getState().close());
    cleanup();
  });

  let openDialog: () => void = () => {};
  function Page() {
    const [dialog, setDialog] = useState(false);
    openDialog = () => setDialog(true);
    return (
      <div>
        <button id="opener">More</button>
        <input id="composer" />
        <p id="plain">text</p>
        {dialog ? (
          <Modal title="Rename" onClose={() => setDialog(false)}>
            <input id="name" />
          </Modal>
        ) : null}
        <MenuLayer />
      </div>
    );
  }

  const byId = (id: string) => document.getElementById(id)!;

  /** Focuses the menu button and opens its menu, as a keyboard user would. */
  function openFromButton(items: MenuItem[]) {
    render(<Page />);
    byId('opener').focus();
    act(() => openMenuAt(byId('opener'), items));
    const menu = document.querySelector<HTMLElement>('[role="menu"]')!;
    expect(document.activeElement).toBe(menu);
    return menu;
  }

  it.each<[string, (menu: HTMLElement) => void]>([
    ['Escape', (menu) => fireEvent.keyDown(menu, { key: 'Escape' })],
    ['Escape on the page', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['Enter on an item', (menu) => (fireEvent.keyDown(menu, { key: 'ArrowDown' }), fireEvent.keyDown(menu, { key: 'Enter' }))],
    ['a click on an item', (menu) => fireEvent.click(menu.querySelector('[role="menuitem"]')!)],
    ['the window losing focus', () => fireEvent.blur(window)],
  ])('to the element it was opened from when it closes by %s', (_name, close) => {
    const picked = vi.fn();
    const menu = openFromButton([{ label: 'Pin', onSelect: picked }]);
    close(menu);
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(byId('opener'));
  });

  it('leaves the focus to a dialog the chosen item opened, which gives it back when it closes', () => {
    const menu = openFromButton([{ label: 'Rename', onSelect: () => openDialog() }]);
    act(() => void fireEvent.click(menu.querySelector('[role="menuitem"]')!));
    expect(document.activeElement).toBe(byId('name'));
    act(() => void fireEvent.keyDown(byId('name'), { key: 'Escape' }));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(byId('opener'));
  });

  it('leaves the focus where the chosen item put it', () => {
    const menu = openFromButton([{ label: 'Reply', onSelect: () => byId('composer').focus() }]);
    fireEvent.keyDown(menu, { key: 'ArrowDown' });
    act(() => void fireEvent.keyDown(menu, { key: 'Enter' }));
    expect(document.activeElement).toBe(byId('composer'));
  });

  it('does not pull the focus back after a press elsewhere', async () => {
    openFromButton([{ label: 'Pin' }]);
    await act(() => new Promise((r) => setTimeout(r, 0))); // armed on the next tick
    act(() => void fireEvent.pointerDown(byId('plain')));
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).not.toBe(byId('opener'));
  });

  it("a menu that replaces another gives the focus back to the first one's opener", () => {
    openFromButton([{ label: 'Pin' }]);
    act(() => useMenu.getState().show(20, 20, [{ label: 'Other' }]));
    const next = document.querySelector<HTMLElement>('[role="menu"]')!;
    expect(next.textContent).toBe('Other');
    expect(document.activeElement).toBe(next);
    act(() => void fireEvent.keyDown(next, { key: 'Escape' }));
    expect(document.activeElement).toBe(byId('opener'));
  });

  it('does nothing when the opener has left the page meanwhile', () => {
    const menu = openFromButton([{ label: 'Pin' }]);
    const opener = byId('opener');
    opener.remove();
    const focus = vi.spyOn(opener, 'focus');
    act(() => void fireEvent.keyDown(menu, { key: 'Escape' }));
    expect(focus).not.toHaveBeenCalled();
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });
});
