import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { expressionActions } from '../expressions/expressionStore';
import { appStore } from '../stores/appStore';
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
