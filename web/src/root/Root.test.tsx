import { StrictMode } from 'react';
import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';

const sessionStore = create<{ phase: 'booting' | 'signedIn' | 'signedOut' }>(() => ({ phase: 'booting' }));
const bootSession = vi.fn(async () => {});
let remembered: string | null = null;
const takeRememberedPassword = vi.fn(() => {
  const p = remembered;
  remembered = null;
  return p;
});

vi.mock('../session', () => ({
  sessionStore,
  bootSession: () => bootSession(),
  takeRememberedPassword: () => takeRememberedPassword(),
  peekRememberedPassword: () => remembered,
  authenticate: vi.fn(),
  logOut: vi.fn(),
}));
vi.mock('./frameModule', () => ({
  loadFrame: async () => ({ default: () => <div data-testid="frame">frame</div> }),
}));

const { Root, SPLASH_DELAY_MS } = await import('./Root');
const { perfMarks, resetPerfForTests } = await import('../debug/perf');
const { appStore, resetAppStore } = await import('../stores');

beforeEach(() => {
  sessionStore.setState({ phase: 'booting' });
  resetPerfForTests();
  resetAppStore();
});

describe('Root', () => {
  it('starts the session once under StrictMode, splash after a moment, then the screen of the phase', async () => {
    const { rerender } = render(
      <StrictMode>
        <Root />
      </StrictMode>,
    );
    rerender(
      <StrictMode>
        <Root />
      </StrictMode>,
    );
    expect(bootSession).toHaveBeenCalledTimes(1);
    // A decision within the splash delay shows no splash at all; a slower one does.
    expect(screen.queryByText('Starting up…')).toBeNull();
    expect(await screen.findByText('Starting up…', undefined, { timeout: SPLASH_DELAY_MS + 1000 })).toBeTruthy();
    expect(perfMarks()['first-screen']).toBeUndefined();

    act(() => sessionStore.setState({ phase: 'signedOut' }));
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    // Recorded even when the first real screen is the sign-in form.
    const signInMark = perfMarks()['first-screen'];
    expect(signInMark).toBeTypeOf('number');

    act(() => sessionStore.setState({ phase: 'signedIn' }));
    await waitFor(() => expect(screen.getByTestId('frame')).toBeTruthy());
    expect(perfMarks()['first-screen']).toBeGreaterThanOrEqual(signInMark);
  });

  it('keeps the sign-in password through a READY that asks for set-up, and forgets it at once otherwise', () => {
    render(<Root />);
    remembered = 'typed-at-sign-in';
    act(() => appStore.setState({ ready: true, me: { id: '1', needsSetup: true } as never }));
    expect(remembered).toBe('typed-at-sign-in');
    act(() => appStore.setState({ me: { id: '1', needsSetup: false } as never }));
    expect(remembered).toBeNull();

    act(() => resetAppStore());
    remembered = 'second-account';
    act(() => appStore.setState({ ready: true, me: { id: '2' } as never }));
    expect(remembered).toBeNull();
  });
});
