import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Splash } from './Splash';
import { retryOffer, splashTips, TIP_REVEAL_MS, TIP_ROTATE_MS, type RetryOffer, type SplashStatus } from './tips';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const tipText = () => screen.queryByTestId('splash-tip')?.textContent?.replace(/^Tip/, '') ?? null;

describe('Splash status line', () => {
  it.each([
    ['starting', 'Starting up…', false],
    ['connecting', 'Connecting…', false],
    ['retrying', "Can't reach the server — retrying…", true],
    ['slow', 'The server is slow to answer — retrying…', true],
    ['serverError', 'Down for upkeep — retrying…', true],
    ['offline', "You're offline — waiting for a connection…", true],
    ['unreadable', "The server sent an account this client can't read", true],
  ] as const)('%s shows "%s" (trouble colours: %s)', (status, line, trouble) => {
    // What the server said shows only for its own status.
    render(<Splash status={status} serverError="Down for upkeep" />);
    const stage = screen.getByRole('status', { name: '' });
    expect(stage.textContent).toContain(line);
    expect(stage.hasAttribute('data-trouble')).toBe(trouble);
  });

  it('offers "Retry now" only while retrying and given a handler', () => {
    const retry = vi.fn();
    const { rerender } = render(<Splash status="connecting" onRetry={retry} />);
    expect(screen.queryByText('Retry now')).toBeNull();
    rerender(<Splash status="retrying" />);
    expect(screen.queryByText('Retry now')).toBeNull();
    rerender(<Splash status="retrying" onRetry={retry} />);
    screen.getByText('Retry now').click();
    rerender(<Splash status="slow" onRetry={retry} />);
    screen.getByText('Retry now').click();
    rerender(<Splash status="serverError" serverError="Down for upkeep" onRetry={retry} />);
    screen.getByText('Retry now').click();
    expect(retry).toHaveBeenCalledTimes(3);
  });

  // While a rate limit's wait runs a retry is refused: "Retry now" is held (shown disabled) where it would be offered.
  it.each<[SplashStatus, RetryOffer, RetryOffer]>([
    ['starting', null, null],
    ['connecting', null, null],
    ['retrying', 'offered', 'held'],
    ['slow', 'offered', 'held'],
    ['serverError', 'offered', 'held'],
    ['unreadable', 'offered', 'held'],
    ['offline', null, null],
    ['updating', null, null],
  ])('"Retry now" for %s: %s, and %s during a rate limit\'s wait', (status, free, limited) => {
    expect([retryOffer(status, false), retryOffer(status, true)]).toEqual([free, limited]);
  });

  it('holds "Retry now" during a rate limit\'s wait: shown disabled, its presses ignored, offered again after', () => {
    const retry = vi.fn();
    const line = 'Slow down — try again in 4s';
    const { rerender } = render(<Splash status="serverError" serverError={line} onRetry={retry} rateLimited />);
    const button = screen.getByRole('button', { name: 'Retry now' });
    expect(screen.getByRole('status').textContent).toContain(`${line} — retrying…`);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    button.click();
    expect(retry).not.toHaveBeenCalled();
    rerender(<Splash status="serverError" serverError="Down for upkeep" onRetry={retry} rateLimited={false} />);
    // The same button, so a focused one keeps the focus through the wait.
    expect(screen.getByRole('button', { name: 'Retry now' })).toBe(button);
    expect(button.hasAttribute('aria-disabled')).toBe(false);
    button.click();
    expect(retry).toHaveBeenCalledTimes(1);
  });

  it('offers "Sign out" only for an account it cannot read, beside "Retry now"', () => {
    const signOut = vi.fn();
    const retry = vi.fn();
    const { rerender } = render(<Splash status="retrying" onRetry={retry} onSignOut={signOut} />);
    expect(screen.queryByText('Sign out')).toBeNull();
    rerender(<Splash status="unreadable" onRetry={retry} onSignOut={signOut} />);
    screen.getByText('Retry now').click();
    screen.getByText('Sign out').click();
    expect([retry.mock.calls.length, signOut.mock.calls.length]).toEqual([1, 1]);
  });

  it('defaults to "starting" and keeps the ring turning under reduced motion', () => {
    const { container } = render(<Splash />);
    expect(container.textContent).toContain('Starting up…');
    // The global stylesheet exempts exactly these elements from the motion cut.
    expect(container.querySelectorAll('[data-keep-motion="splash-ring"]').length).toBe(2);
  });
});

describe('Splash tips', () => {
  it('reveals a random tip after 700 ms and moves on in table order every 5 s from mount', () => {
    vi.spyOn(Math, 'random').mockReturnValue(7.5 / 9); // index 7
    render(<Splash />);
    act(() => vi.advanceTimersByTime(TIP_REVEAL_MS - 1));
    expect(tipText()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(tipText()).toBe(splashTips[7]);
    act(() => vi.advanceTimersByTime(TIP_ROTATE_MS - TIP_REVEAL_MS - 1));
    expect(tipText()).toBe(splashTips[7]);
    act(() => vi.advanceTimersByTime(1)); // 5000 ms after mount
    expect(tipText()).toBe(splashTips[8]);
    act(() => vi.advanceTimersByTime(TIP_ROTATE_MS)); // wraps round
    expect(tipText()).toBe(splashTips[0]);
  });

  it('re-mounts the card on every change so it fades in again', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0);
    render(<Splash />);
    act(() => vi.advanceTimersByTime(TIP_REVEAL_MS));
    const first = screen.getByTestId('splash-tip');
    act(() => vi.advanceTimersByTime(TIP_ROTATE_MS));
    expect(screen.getByTestId('splash-tip')).not.toBe(first);
  });

  it('a splash replaced within 700 ms never shows a tip and leaves no timer behind', () => {
    const { unmount } = render(<Splash />);
    act(() => vi.advanceTimersByTime(TIP_REVEAL_MS - 100));
    expect(tipText()).toBeNull();
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('hides the tip card while updating', () => {
    render(<Splash status="updating" />);
    act(() => vi.advanceTimersByTime(TIP_REVEAL_MS));
    expect(tipText()).toBeNull();
  });
});
