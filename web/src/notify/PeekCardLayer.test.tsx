import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { layoutActions, resetLayoutStoreForTests } from '../navigation/layoutStore';
import { ana } from './fixture';
import { createHoldTimer } from './holdTimer';
import { PEEK_CARD_MS, PeekCardLayer } from './PeekCardLayer';
import { peekActions, peekStore } from './peek';
import { releaseHeld } from '../stores/batching';
import { FOCUS_COMPOSER_EVENT } from '../overlays/focus';

const card = (channelId: string, text = 'hi there') => ({
  channelId,
  spaceId: null,
  author: ana,
  name: 'Ana',
  where: null,
  text,
  mention: false,
  replyTo: '@ana',
});
const shown = () => peekStore.getState().cards.map((c) => c.channelId);
/** Shows the cards as the messages of one frame do, and lets that frame come. */
const showCards = (...cards: ReturnType<typeof card>[]) =>
  act(() => {
    for (const c of cards) peekActions.show(c);
    releaseHeld();
  });

describe('the hold timer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stands still while held, runs on with what was left, and restarts in full', () => {
    const expired = vi.fn();
    const t = createHoldTimer(1000, expired);
    vi.advanceTimersByTime(600);
    t.setHeld(true);
    vi.advanceTimersByTime(5000);
    expect(expired).not.toHaveBeenCalled();
    t.setHeld(false);
    vi.advanceTimersByTime(399);
    expect(expired).not.toHaveBeenCalled();
    t.restart();
    vi.advanceTimersByTime(999);
    expect(expired).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(expired).toHaveBeenCalledTimes(1);
  });
});

describe('PeekCardLayer', () => {
  const handlers = { open: vi.fn(), reply: vi.fn() };
  beforeEach(() => {
    vi.useFakeTimers();
    resetLayoutStoreForTests();
    handlers.open.mockReset();
    handlers.reply.mockReset();
  });
  afterEach(() => {
    cleanup();
    act(() => peekActions.clear());
    vi.useRealTimers();
  });

  it('a card leaves after 6.5 s; one hovered or holding typed text stays until let go', () => {
    render(<PeekCardLayer handlers={handlers} />);
    showCards(card('a'), card('b'));
    const b = screen.getByText('hi there', { selector: '[data-channel="b"] p' }).closest('article')!;
    fireEvent.pointerEnter(b);
    act(() => void vi.advanceTimersByTime(PEEK_CARD_MS));
    expect(shown()).toEqual(['b']);
    fireEvent.pointerLeave(b);
    fireEvent.click(screen.getByRole('button', { name: 'Reply' }));
    fireEvent.change(screen.getByPlaceholderText('Message @ana'), { target: { value: 'on my way' } });
    act(() => void vi.advanceTimersByTime(PEEK_CARD_MS * 2));
    expect(shown()).toEqual(['b']);
    // Escape empties and closes the box, the keyboard back on Reply; once it leaves the card the countdown goes on from where it stood.
    fireEvent.keyDown(screen.getByPlaceholderText('Message @ana'), { key: 'Escape' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Reply' }));
    act(() => screen.getByRole('button', { name: 'Reply' }).blur());
    act(() => void vi.advanceTimersByTime(PEEK_CARD_MS));
    expect(shown()).toEqual([]);
  });

  it('a card the keyboard is on stays; when it goes, the keyboard goes on to the composer, not the page', () => {
    const toComposer = vi.fn();
    document.addEventListener(FOCUS_COMPOSER_EVENT, toComposer);
    try {
      render(<PeekCardLayer handlers={handlers} />);
      showCards(card('a'));
      const dismiss = screen.getByRole('button', { name: 'Dismiss' });
      act(() => dismiss.focus());
      act(() => void vi.advanceTimersByTime(PEEK_CARD_MS * 2));
      expect(shown()).toEqual(['a']);
      fireEvent.click(dismiss);
      act(() => void vi.advanceTimersByTime(0));
      expect(shown()).toEqual([]);
      expect(toComposer).toHaveBeenCalledTimes(1);
    } finally {
      document.removeEventListener(FOCUS_COMPOSER_EVENT, toComposer);
    }
  });

  it('a newer message of the same conversation shows "+1 more" and restarts the countdown', () => {
    render(<PeekCardLayer handlers={handlers} />);
    showCards(card('a', 'one'));
    act(() => void vi.advanceTimersByTime(PEEK_CARD_MS - 100));
    showCards(card('a', 'two'));
    expect(screen.getByText('+1 more')).toBeTruthy();
    act(() => void vi.advanceTimersByTime(PEEK_CARD_MS - 100));
    expect(shown()).toEqual(['a']);
    act(() => void vi.advanceTimersByTime(100));
    expect(shown()).toEqual([]);
  });

  it('sends a trimmed-empty reply never; a real one answers the conversation and dismisses the card', () => {
    render(<PeekCardLayer handlers={handlers} />);
    showCards(card('a'));
    fireEvent.click(screen.getByRole('button', { name: 'Reply' }));
    const box = screen.getByPlaceholderText('Message @ana');
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(handlers.reply).not.toHaveBeenCalled();
    fireEvent.change(box, { target: { value: ' see you ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(handlers.reply).toHaveBeenCalledWith('a', ' see you ');
    expect(shown()).toEqual([]);
  });

  it('"Open" and a click on the card open the conversation; the test card opens nothing', () => {
    render(<PeekCardLayer handlers={handlers} />);
    showCards(card('test'), card('a'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Open' })[0]);
    expect(handlers.open).toHaveBeenCalledWith('a');
    fireEvent.click(screen.getByText('hi there'));
    expect(handlers.open).toHaveBeenCalledTimes(1);
    expect(shown()).toEqual(['test']);
  });

  it('the card of the conversation the view moves to goes away', () => {
    render(<PeekCardLayer handlers={handlers} />);
    showCards(card('a'), card('b'));
    act(() => layoutActions.go({ kind: 'dm', channelId: 'a' }));
    expect(shown()).toEqual(['b']);
  });
});
