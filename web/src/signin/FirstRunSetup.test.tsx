import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import { bannerGradient, initialDisplayName, validateSetup, type SetupForm } from './firstRunLogic';

const changePassword = vi.fn();
const updateProfile = vi.fn();
const setAvatar = vi.fn();
let remembered: string | null = null;
const takeRememberedPassword = vi.fn(() => {
  const p = remembered;
  remembered = null;
  return p;
});

vi.mock('../actions', () => ({
  changePassword: (...a: unknown[]) => changePassword(...a),
  updateProfile: (...a: unknown[]) => updateProfile(...a),
  setAvatar: (...a: unknown[]) => setAvatar(...a),
}));
vi.mock('../session', () => ({
  peekRememberedPassword: () => remembered,
  takeRememberedPassword: () => takeRememberedPassword(),
  logOut: vi.fn(),
}));
const confirmLogOut = vi.fn();
vi.mock('../frame/confirmations', () => ({ confirmLogOut: () => confirmLogOut() }));

const { FirstRunSetup } = await import('./FirstRunSetup');
const { appStore } = await import('../stores');
const { useToasts } = await import('../overlays');
const { settingsStore } = await import('../settings/settingsStore');

const me = {
  id: '1',
  username: 'player4821',
  displayName: 'Player 4821',
  avatarUrl: null,
  avatarColor: '#5B8DEF',
  needsSetup: true,
};

function type(label: RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

beforeEach(() => {
  changePassword.mockReset().mockResolvedValue(undefined);
  updateProfile.mockReset().mockResolvedValue(me);
  takeRememberedPassword.mockClear();
  remembered = null;
  appStore.setState({ me: me as never, ready: true });
  useToasts.setState({ toasts: [] });
});

describe('first-run rules', () => {
  const base: SetupForm = {
    displayName: 'Ana',
    username: 'ana',
    current: 'temp',
    next: 'new-password',
    confirm: 'new-password',
    passwordDone: false,
    remembered: null,
  };
  it.each<[string, Partial<SetupForm>, Record<string, string>]>([
    ['a complete form', {}, {}],
    ['a blank name', { displayName: '   ' }, { displayName: 'Pick a name' }],
    ['an upper-case username (lower-cased first)', { username: ' AnaB ' }, {}],
    ['a username with ".."', { username: 'a..b' }, { username: '2–32 letters, numbers, _ or .' }],
    ['a one-letter username', { username: 'a' }, { username: '2–32 letters, numbers, _ or .' }],
    ['no temporary password and none remembered', { current: '' }, { currentPassword: 'Required' }],
    ['no temporary password but one remembered', { current: '', remembered: 'signin-pw' }, {}],
    ['a short new password', { next: 'short', confirm: 'short' }, { newPassword: 'At least 8 characters' }],
    ['a mismatch', { confirm: 'other-password' }, { confirm: "Doesn't match" }],
    ['password already changed', { current: '', next: '', confirm: 'x', passwordDone: true }, {}],
  ])('%s', (_name, change, errors) => {
    expect(validateSetup({ ...base, ...change })).toEqual(errors);
  });

  it('generated "Player" names start empty; the banner fades the colour 40 % into the frame', () => {
    expect(initialDisplayName('Player 4821')).toBe('');
    expect(initialDisplayName('Dana')).toBe('Dana');
    expect(bannerGradient('#FF8A4C', '#0b0c0f')).toBe('linear-gradient(135deg, rgb(255, 138, 76), rgb(109, 62, 39))');
  });
});

describe('FirstRunSetup', () => {
  // Each set of swatches is one Tab stop (the chosen one); the arrows move the choice and the focus with it.
  it.each([
    ['Colour', /^Colour #/, '#5B8DEF', ['ArrowRight', '#4FB3C9'], ['ArrowLeft', '#5B8DEF']],
    ['Accent colour', /^(Ember|Sky|Iris|Mint|Rose|Gold)$/, 'Sky', ['ArrowLeft', 'Ember'], ['ArrowLeft', 'Gold']],
  ])('the %s swatches are one radio group, chosen with the arrows', (group, names, chosen, ...steps) => {
    settingsStore.getState().set('accent', '#4cc2ff');
    render(<FirstRunSetup />);
    const radiogroup = screen.getByRole('radiogroup', { name: group });
    const radios = screen.getAllByRole('radio', { name: names });
    const label = (el: Element | null) => el?.getAttribute('aria-label')?.replace(/^Colour /, '');
    const state = () => ({
      checked: radios.filter((r) => r.getAttribute('aria-checked') === 'true').map(label),
      stops: radios.filter((r) => r.tabIndex === 0).map(label),
      focused: label(document.activeElement),
    });
    expect(radios.every((r) => radiogroup.contains(r))).toBe(true);
    radios.find((r) => label(r) === chosen)!.focus();
    expect(state()).toEqual({ checked: [chosen], stops: [chosen], focused: chosen });
    for (const [key, to] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(state(), key).toEqual({ checked: [to], stops: [to], focused: to });
    }
  });

  it('changes the password with the remembered sign-in password, then finishes the profile', async () => {
    remembered = 'temp-from-signin';
    render(<FirstRunSetup />);
    expect((screen.getByLabelText(/^Display name/) as HTMLInputElement).value).toBe('');
    expect(screen.queryByLabelText(/Temporary password/)).toBeNull();
    type(/^Display name/, ' Ana ');
    type(/^Username/, 'An a');
    expect((screen.getByLabelText(/^Username/) as HTMLInputElement).value).toBe('Ana');
    fireEvent.click(screen.getByRole('radio', { name: 'Colour #3FB68B' }));
    type(/^New password/, 'brand-new-pw');
    type(/^Confirm/, 'brand-new-pw');
    fireEvent.click(screen.getByRole('button', { name: "Let's go" }));
    await waitFor(() => expect(updateProfile).toHaveBeenCalled());
    expect(changePassword).toHaveBeenCalledWith('temp-from-signin', 'brand-new-pw');
    expect(takeRememberedPassword).toHaveBeenCalled();
    expect(updateProfile).toHaveBeenCalledWith({
      username: 'ana',
      displayName: 'Ana',
      avatarColor: '#3FB68B',
      finishSetup: true,
    });
    await waitFor(() => expect(useToasts.getState().toasts.map((t) => t.text)).toContain('Welcome, Ana!'));
  });

  it('after the password changed but the profile failed, a retry only retries the profile', async () => {
    updateProfile.mockRejectedValueOnce(
      new ApiError({ code: 'INVALID', message: 'Invalid', status: 422, fields: { username: 'That username is taken' } }),
    );
    render(<FirstRunSetup />);
    type(/^Display name/, 'Ana');
    type(/^Username/, 'taken');
    type(/Temporary password/, 'temp');
    type(/^New password/, 'brand-new-pw');
    type(/^Confirm/, 'brand-new-pw');
    fireEvent.click(screen.getByRole('button', { name: "Let's go" }));
    await waitFor(() => expect(screen.getByText(/That username is taken/)).toBeTruthy());
    expect(changePassword).toHaveBeenCalledWith('temp', 'brand-new-pw');
    expect(screen.queryByLabelText(/^New password/)).toBeNull();

    type(/^Username/, 'free');
    fireEvent.click(screen.getByRole('button', { name: "Let's go" }));
    await waitFor(() => expect(updateProfile).toHaveBeenCalledTimes(2));
    expect(changePassword).toHaveBeenCalledTimes(1);
  });

  it('a failure without field messages is an error toast, and the form stays', async () => {
    changePassword.mockRejectedValueOnce(
      new ApiError({ code: 'RATE_LIMITED', message: 'Too many', status: 429, retryAfterMs: 1500 }),
    );
    render(<FirstRunSetup />);
    type(/^Display name/, 'Ana');
    type(/^Username/, 'ana');
    type(/Temporary password/, 'temp');
    type(/^New password/, 'brand-new-pw');
    type(/^Confirm/, 'brand-new-pw');
    fireEvent.click(screen.getByRole('button', { name: "Let's go" }));
    await waitFor(() => expect(useToasts.getState().toasts.map((t) => t.text)).toContain('Slow down — try again in 2s'));
    expect(updateProfile).not.toHaveBeenCalled();
    expect(screen.getByLabelText(/^New password/)).toBeTruthy();
  });

  it('"Sign out" goes through the log-out question (unsent messages are deleted only when confirmed)', () => {
    render(<FirstRunSetup />);
    fireEvent.click(screen.getByRole('button', { name: 'Not you? Sign out' }));
    expect(confirmLogOut).toHaveBeenCalledOnce();
  });
});
