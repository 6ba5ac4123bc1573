import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { Modal } from './Modal';
import { Popover } from './Popover';
import { openLayers } from './layers';
import { box } from './zoom';

afterEach(() => cleanup());

const nextTick = () => act(() => new Promise((r) => setTimeout(r, 0)));

function Harness({
  withPopover,
  onModalClose,
  onPopoverClose,
}: {
  withPopover?: boolean;
  onModalClose: () => void;
  onPopoverClose?: () => void;
}) {
  return (
    <Modal title="Edit Space" onClose={onModalClose} footer={<button>Save</button>}>
      <input aria-label="Name" />
      <button>Middle</button>
      {withPopover ? (
        <Popover anchor={box(10, 10, 10, 10)} onClose={onPopoverClose ?? (() => undefined)}>
          <button>In popover</button>
        </Popover>
      ) : null}
    </Modal>
  );
}

describe('Modal', () => {
  it('is a named dialog that focuses its first field and gives focus back on close', () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { getByRole, unmount } = render(<Harness onModalClose={() => undefined} />);
    const dialog = getByRole('dialog', { name: 'Edit Space' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.activeElement).toBe(getByRole('textbox', { name: 'Name' }));
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it('focuses the dialog itself when it has nothing to type into', () => {
    const { getByRole } = render(
      <Modal title="Hello" onClose={() => undefined}>
        <p>Text</p>
      </Modal>,
    );
    expect(document.activeElement).toBe(getByRole('dialog'));
  });

  // A step that replaces the focused control: the keyboard stays in the dialog, on what it would focus on opening.
  it.each([
    ['a step with nothing to type into', false, 'dialog'],
    ['a step with a field', true, 'Code'],
  ])('keeps the keyboard when its focused control goes with its step: %s', async (_name, field, expected) => {
    function Steps() {
      const [done, setDone] = useState(false);
      return (
        <Modal title="Unlock" onClose={() => undefined}>
          {done ? (
            <>
              <p>Unlocked</p>
              {field ? <input aria-label="Code" /> : null}
            </>
          ) : (
            <button onClick={() => setDone(true)}>Unlock</button>
          )}
        </Modal>
      );
    }
    const { getByRole } = render(<Steps />);
    const unlock = getByRole('button', { name: 'Unlock' });
    unlock.focus();
    fireEvent.click(unlock);
    await nextTick();
    const want = expected === 'dialog' ? getByRole('dialog') : getByRole('textbox', { name: expected });
    expect(document.activeElement).toBe(want);
  });

  // A press on a toast's text (toasts float above the scrim) takes the keyboard out of the dialog: only its opening places it.
  it('leaves a focus moved out of it where it is as its content changes; Tab leads back in', async () => {
    function Ticking() {
      const [n, setN] = useState(0);
      return (
        <Modal title="Ticking" onClose={() => undefined}>
          <input aria-label="Name" />
          <button onClick={() => setN(n + 1)}>Tick</button>
          {Array.from({ length: n }, (_, i) => (
            <p key={i}>tick {i}</p>
          ))}
        </Modal>
      );
    }
    const { getByRole, getByText } = render(<Ticking />);
    const tick = getByRole('button', { name: 'Tick' });
    tick.focus();
    tick.blur();
    expect(document.activeElement).toBe(document.body);
    fireEvent.click(tick);
    fireEvent.click(tick);
    await nextTick();
    getByText('tick 1');
    expect(document.activeElement).toBe(document.body);
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(document.activeElement).toBe(getByRole('button', { name: 'Close' }));
  });

  it('traps Tab between the first and the last focusable element', () => {
    const { getByRole } = render(<Harness onModalClose={() => undefined} />);
    const input = getByRole('textbox');
    const save = getByRole('button', { name: 'Save' });
    const close = getByRole('button', { name: 'Close' });
    // Document order: the close button in the header comes first.
    close.focus();
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    // In the middle, Tab is left to the browser.
    input.focus();
    const ev = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    input.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(false);
  });

  it('closes on Escape, on the close button and on a press on the scrim, not inside', async () => {
    const onClose = vi.fn();
    const { getByRole } = render(<Harness onModalClose={onClose} />);
    await nextTick();
    fireEvent.pointerDown(getByRole('textbox'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(getByRole('textbox'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.pointerDown(getByRole('dialog').parentElement!);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('a bare dialog draws only its children', () => {
    const { getByRole, queryByRole } = render(
      <Modal bare title="x" onClose={() => undefined}>
        <span>only</span>
      </Modal>,
    );
    expect(getByRole('dialog').textContent).toBe('only');
    expect(queryByRole('button', { name: 'Close' })).toBeNull();
  });
});

describe('layer stack', () => {
  it('puts a popover rendered inside a dialog above it, though its effects ran first', () => {
    render(<Harness withPopover onModalClose={() => undefined} />);
    expect(openLayers().map((l) => l.kind)).toEqual(['modal', 'popover']);
  });

  it('Escape closes only the top layer', async () => {
    function Both() {
      const [modal, setModal] = useState(true);
      const [pop, setPop] = useState(true);
      return modal ? (
        <Modal title="Dialog" onClose={() => setModal(false)}>
          <input aria-label="field" />
          {pop ? (
            <Popover anchor={box(0, 0, 10, 10)} onClose={() => setPop(false)}>
              <button>inside</button>
            </Popover>
          ) : null}
        </Modal>
      ) : null;
    }
    const { getByText, queryByRole, queryByText } = render(<Both />);
    await nextTick();
    fireEvent.keyDown(getByText('inside'), { key: 'Escape' });
    expect(queryByText('inside')).toBeNull();
    expect(queryByRole('dialog')).not.toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(queryByRole('dialog')).toBeNull();
    expect(openLayers()).toHaveLength(0);
  });

  it('a press inside a popover that is portalled out of its dialog closes neither', async () => {
    const onModalClose = vi.fn();
    const onPopoverClose = vi.fn();
    const { getByText, getByRole } = render(<Harness withPopover onModalClose={onModalClose} onPopoverClose={onPopoverClose} />);
    await nextTick();
    // The popover is not inside the dialog element...
    expect(getByRole('dialog').contains(getByText('In popover'))).toBe(false);
    fireEvent.pointerDown(getByText('In popover'));
    expect(onPopoverClose).not.toHaveBeenCalled();
    expect(onModalClose).not.toHaveBeenCalled();
    // ...and a press in the dialog, outside the popover, closes only the popover.
    fireEvent.pointerDown(getByRole('textbox'));
    expect(onPopoverClose).toHaveBeenCalledTimes(1);
    expect(onModalClose).not.toHaveBeenCalled();
  });

  it('an Escape a control handles itself does not close the layer', async () => {
    const onClose = vi.fn();
    render(
      <Modal title="x" onClose={onClose}>
        <input aria-label="search" onKeyDown={(e) => e.key === 'Escape' && e.stopPropagation()} />
      </Modal>,
    );
    await nextTick();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('portalled layers and their React parents', () => {
  it('a click in a popover or a dialog does not click the row that rendered it', () => {
    const rowClick = vi.fn();
    const rowMenu = vi.fn();
    const { getByText } = render(
      <div onClick={rowClick} onContextMenu={rowMenu}>
        <Popover anchor={box(0, 0, 10, 10)} onClose={() => undefined}>
          <button>in popover</button>
        </Popover>
        <Modal title="d" onClose={() => undefined}>
          <button>in dialog</button>
        </Modal>
      </div>,
    );
    fireEvent.click(getByText('in popover'));
    fireEvent.contextMenu(getByText('in popover'));
    fireEvent.click(getByText('in dialog'));
    expect(rowClick).not.toHaveBeenCalled();
    expect(rowMenu).not.toHaveBeenCalled();
  });
});

describe('Popover', () => {
  it('stays open after the press that opened it; the next press outside closes it', async () => {
    const onClose = vi.fn();
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onPointerDown={() => setOpen(true)}>open</button>
          {open ? (
            <Popover anchor={box(0, 0, 10, 10)} onClose={onClose}>
              <span>pop</span>
            </Popover>
          ) : null}
        </>
      );
    }
    const { getByText } = render(<Opener />);
    fireEvent.pointerDown(getByText('open'));
    fireEvent.pointerDown(document.body); // same tick: the opening gesture
    expect(onClose).not.toHaveBeenCalled();
    await nextTick();
    fireEvent.pointerDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on a window resize', () => {
    const onClose = vi.fn();
    render(
      <Popover anchor={box(0, 0, 10, 10)} onClose={onClose}>
        x
      </Popover>,
    );
    fireEvent(window, new Event('resize'));
    expect(onClose).toHaveBeenCalled();
  });
});

describe('a layer whose control takes the focus with autoFocus', () => {
  // React focuses such a control in the commit, before the layer's own effects
  // run: the layer must still give the focus back to where it was opened from.
  const layers: [string, (props: { children: ReactNode }) => ReactNode][] = [
    [
      'a dialog',
      ({ children }) => (
        <Modal title="Unlock" onClose={() => undefined}>
          {children}
        </Modal>
      ),
    ],
    [
      'a popover of known size',
      ({ children }) => (
        <Popover anchor={box(10, 10, 10, 10)} size={{ width: 200, height: 100 }} onClose={() => undefined} autoFocus>
          {children}
        </Popover>
      ),
    ],
  ];
  it.each(layers)('%s gives the focus back to its opener on close', (_, Layer) => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { getByRole, unmount } = render(
      <Layer>
        <input aria-label="Passphrase" autoFocus />
      </Layer>,
    );
    expect(document.activeElement).toBe(getByRole('textbox', { name: 'Passphrase' }));
    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
