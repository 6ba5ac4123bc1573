import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { ApiError } from '../api/errors';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { useToasts } from '../overlays/toast';
import { ModalHost } from './ModalHost';
import { registerDialog } from './slots';

afterEach(() => {
  act(() => layoutActions.setModal(null));
  useToasts.setState({ toasts: [] });
});

function openConfirm(onConfirm: () => unknown) {
  act(() =>
    layoutActions.setModal({
      kind: 'confirm',
      title: 'Delete #general?',
      body: 'All messages in this channel will be permanently deleted. This cannot be undone.',
      confirmLabel: 'Delete channel',
      danger: true,
      onConfirm,
    }),
  );
}

describe('confirm dialog', () => {
  it('closes once the action succeeded', async () => {
    let finish!: () => void;
    const onConfirm = vi.fn(() => new Promise<void>((ok) => (finish = ok)));
    render(<ModalHost />);
    openConfirm(onConfirm);
    const button = screen.getByRole('button', { name: 'Delete channel' });
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    expect(button.getAttribute('aria-busy')).toBe('true');
    await act(async () => finish());
    expect(layoutStore.getState().modal).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays open with the error as a toast when the action fails, and can be tried again', async () => {
    const onConfirm = vi
      .fn()
      .mockRejectedValueOnce(new ApiError({ code: 'FORBIDDEN', message: 'Missing permission', status: 403 }))
      .mockResolvedValueOnce(undefined);
    render(<ModalHost />);
    openConfirm(onConfirm);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete channel' })));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(useToasts.getState().toasts.map((t) => [t.kind, t.text])).toEqual([['error', 'Missing permission']]);
    const again = screen.getByRole('button', { name: 'Delete channel' });
    expect(again.hasAttribute('disabled')).toBe(false);
    await act(async () => fireEvent.click(again));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onConfirm).toHaveBeenCalledTimes(2);
  });

  it('Cancel closes without running the action', () => {
    const onConfirm = vi.fn();
    render(<ModalHost />);
    openConfirm(onConfirm);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onConfirm).not.toHaveBeenCalled();
    expect(layoutStore.getState().modal).toBeNull();
  });
});

describe('dialog kinds', () => {
  it('a kind whose module nobody registered shows nothing, and its request is let go', () => {
    render(<ModalHost />);
    for (const request of [{ kind: 'createSpace' }, { kind: 'settings' }, { kind: 'settings', section: 'voice' }] as const) {
      act(() => layoutActions.setModal(request));
      expect(screen.queryByRole('dialog')).toBeNull();
      // Kept, it would stand for an open dialog that nothing on screen closes.
      expect(layoutStore.getState().modal).toBeNull();
    }
  });

  it('loads a registered module lazily and passes the fields and onClose', async () => {
    const Invite = vi.fn(({ spaceId, onClose }: { spaceId: string; onClose: () => void }) => (
      <button type="button" onClick={onClose}>
        invite to {spaceId}
      </button>
    ));
    const unregister = registerDialog('invite', async () => ({ default: Invite }));
    render(<ModalHost />);
    act(() => layoutActions.setModal({ kind: 'invite', spaceId: '42' }));
    const button = await screen.findByRole('button', { name: 'invite to 42' });
    fireEvent.click(button);
    expect(layoutStore.getState().modal).toBeNull();
    unregister();
  });

  it('the shortcuts sheet offers to change the key bindings', async () => {
    const Settings = vi.fn(({ section }: { section?: string }) => <p>settings at {section}</p>);
    const unregister = registerDialog('settings', async () => ({ default: Settings }));
    render(<ModalHost />);
    act(() => layoutActions.setModal({ kind: 'shortcuts' }));
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Change keybinds' }));
    expect(layoutStore.getState().modal).toEqual({ kind: 'settings', section: 'keybinds' });
    await screen.findByText('settings at keybinds');
    unregister();
  });
});

describe('image viewer', () => {
  it('closes on the black area but not on the picture, and Ctrl+C copies the picture unless text is selected', async () => {
    const copy = vi.fn(async () => undefined);
    const { registerFeature } = await import('../features/registry');
    const unregister = registerFeature('media', { copyImage: copy, openImageMenu: vi.fn() });
    render(<ModalHost />);
    act(() => layoutActions.setModal({ kind: 'imageViewer', url: 'http://127.0.0.1/cat.png', filename: 'cat.png' }));
    const dialog = screen.getByRole('dialog', { name: 'cat.png' });
    fireEvent.click(within(dialog).getByRole('img', { name: 'cat.png' }));
    expect(layoutStore.getState().modal).not.toBeNull();

    fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
    await act(async () => {});
    expect(copy).toHaveBeenCalledWith('http://127.0.0.1/cat.png');

    const text = document.createElement('p');
    text.textContent = 'some words';
    document.body.appendChild(text);
    window.getSelection()!.selectAllChildren(text);
    fireEvent.keyDown(window, { key: 'c', ctrlKey: true });
    expect(copy).toHaveBeenCalledTimes(1);
    window.getSelection()!.removeAllRanges();
    text.remove();

    const stage = within(dialog).getByRole('img', { name: 'cat.png' }).parentElement!;
    fireEvent.click(stage);
    expect(layoutStore.getState().modal).toBeNull();
    unregister();
  });
});
