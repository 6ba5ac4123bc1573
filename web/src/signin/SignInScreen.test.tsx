import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';

const authenticate = vi.fn();
const publicRequest = vi.fn();
const fetchServerDescription = vi.fn();

vi.mock('../session', async () => {
  const { create } = await import('zustand');
  return {
    authenticate: (...a: unknown[]) => authenticate(...a),
    sessionStore: create(() => ({
      phase: 'signedOut',
      signedOutBy: null as 'sessionEnded' | null,
      bootError: null as string | null,
    })),
  };
});
vi.mock('../api/serverMeta', () => ({ fetchServerDescription: (a: string) => fetchServerDescription(a) }));
vi.mock('../api', async (original) => ({
  ...(await original<typeof import('../api')>()),
  publicRequest: (...a: unknown[]) => publicRequest(...a),
}));

const { SignInScreen } = await import('./SignInScreen');
const { tokenManager } = await import('../api');
const { sessionStore } = await import('../session');
const setBootError = (bootError: string | null) => (sessionStore as any).setState({ bootError });

const SERVER = 'http://127.0.0.1:4100';

function type(label: string | RegExp, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

function submit() {
  fireEvent.submit(document.querySelector('form')!);
}

const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

beforeEach(() => {
  authenticate.mockReset();
  publicRequest.mockReset();
  fetchServerDescription.mockReset().mockResolvedValue({ name: 'Velko', registrationOpen: true, mail: true });
  tokenManager.setServerUrl(SERVER);
  window.history.replaceState(null, '', '/');
  setBootError(null);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('SignInScreen', () => {
  it('says why the stored session could not be read at start-up', () => {
    const silent = "The system's secret store did not answer. Sign in to continue.";
    setBootError(silent);
    render(<SignInScreen />);
    expect(alertText()).toBe(silent);
    expect(screen.getByLabelText(/Email or username/)).toBeTruthy();
  });

  it('a network failure reopens the server field with the typed address and says it cannot be reached', async () => {
    authenticate.mockRejectedValue(new ApiError({ code: 'NETWORK', message: "Can't reach the server", status: 0 }));
    render(<SignInScreen />);
    expect(screen.queryByLabelText(/Server address/)).toBeNull();
    type(/Email or username/, 'demo');
    type(/^Password/, 'velko-demo');
    submit();
    await waitFor(() => expect(alertText()).toBe(`Can't reach ${SERVER}. Is the server running?`));
    expect((screen.getByLabelText(/Server address/) as HTMLInputElement).value).toBe(SERVER);
    expect(screen.getByRole('button', { expanded: true })).toBeTruthy();
    // The keyboard is where the address can be mended (the focus moves once
    // the opened field is drawn, an effect after the alert's render).
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(/Server address/)));
    expect(authenticate).toHaveBeenCalledWith('login', { login: 'demo', password: 'velko-demo' });
  });

  it('an address without a scheme is refused before anything is sent, with the field open', async () => {
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    type(/Server address/, 'chat.example.org');
    type(/Email or username/, 'demo');
    type(/^Password/, 'pw');
    submit();
    expect(alertText()).toBe('Server address must start with http:// or https://');
    expect(authenticate).not.toHaveBeenCalled();
    expect(tokenManager.serverUrl).toBe(SERVER);
    expect(document.activeElement).toBe(screen.getByLabelText(/Server address/));
    // Still no address: the error stays; an address: it goes before the next submit.
    type(/Server address/, 'http:/');
    expect(alertText()).toBe('Server address must start with http:// or https://');
    type(/Server address/, 'http://chat.example.org');
    expect(alertText()).toBeNull();
  });

  it('after the server refused the stored session, the sign-in card says so', async () => {
    const { sessionStore } = await import('../session');
    (sessionStore as any).setState({ signedOutBy: 'sessionEnded' });
    try {
      render(<SignInScreen />);
      expect(screen.getByRole('status').textContent).toBe('Your session has ended. Sign in again.');
    } finally {
      (sessionStore as any).setState({ signedOutBy: null });
    }
    render(<SignInScreen />);
    expect(screen.queryByText('Your session has ended. Sign in again.')).toBeNull();
  });

  it('every submit makes the typed address the client server, even one that fails validation', async () => {
    render(<SignInScreen />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    type(/Server address/, ' http://127.0.0.1:4200/ ');
    submit();
    expect(tokenManager.serverUrl).toBe('http://127.0.0.1:4200');
    expect(screen.getByLabelText(/Email or username/).getAttribute('aria-invalid')).toBe('true');
    // Editing a field clears only its own error.
    type(/Email or username/, 'x');
    expect(screen.getByLabelText(/Email or username/).getAttribute('aria-invalid')).toBeNull();
    expect(screen.getByLabelText(/^Password/).getAttribute('aria-invalid')).toBe('true');
  });

  it("a refused attempt's message goes with the next attempt: a field left empty is then the one alert", async () => {
    authenticate.mockRejectedValue(new ApiError({ code: 'UNAUTHORIZED', message: 'Wrong login or password', status: 401 }));
    render(<SignInScreen />);
    type(/Email or username/, 'demo');
    type(/^Password/, 'not it');
    submit();
    await waitFor(() => expect(alertText()).toBe('Wrong login or password'));
    type(/^Password/, '');
    submit();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(/^Password/)));
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(screen.queryByText('Wrong login or password')).toBeNull();
    expect(authenticate).toHaveBeenCalledTimes(1);
  });

  it('server field messages are shown beside their fields', async () => {
    window.history.replaceState(null, '', '/?signup');
    authenticate.mockRejectedValue(
      new ApiError({ code: 'INVALID', message: 'Invalid', status: 422, fields: { username: 'That username is taken' } }),
    );
    render(<SignInScreen />);
    type(/^Email/, 'ana@example.org');
    type(/^Username/, 'ana');
    type(/^Password/, 'long enough');
    submit();
    await waitFor(() => expect(screen.getByText(/That username is taken/)).toBeTruthy());
    // The field's message is the one alert (no form error), and the focus goes to its field.
    expect(alertText()).toBe('That username is taken');
    expect(screen.queryByText('Invalid')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText(/^Username/)));
  });

  it('registration that needs the e-mailed code moves to the code step with the notice, then verifies', async () => {
    window.history.replaceState(null, '', '/?signup');
    authenticate.mockResolvedValueOnce({ pending: true, email: 'ana@example.org' }).mockResolvedValueOnce(undefined);
    render(<SignInScreen />);
    expect(screen.getByRole('heading').textContent).toBe('Create your account');
    type(/^Email/, ' ana@example.org ');
    type(/^Username/, 'ana');
    type(/^Display name/, ' Ana ');
    type(/^Password/, 'long enough');
    submit();
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe('Check your email'));
    expect(authenticate).toHaveBeenCalledWith('register', {
      email: 'ana@example.org',
      username: 'ana',
      displayName: 'Ana',
      password: 'long enough',
    });
    expect(
      screen.getByText('We sent a 6-digit code to ana@example.org. It works for 15 minutes; check your spam folder too.'),
    ).toBeTruthy();
    type(/^Code/, '12a3456');
    expect((screen.getByLabelText(/^Code/) as HTMLInputElement).value).toBe('123456');
    submit();
    await waitFor(() => expect(authenticate).toHaveBeenCalledTimes(2));
    expect(authenticate).toHaveBeenLastCalledWith('verify', { email: 'ana@example.org', code: '123456' });
  });

  it('a server with closed registration turns register into login and says whom to ask', async () => {
    vi.useFakeTimers();
    window.history.replaceState(null, '', '/?signup');
    fetchServerDescription.mockResolvedValue({ name: 'Night Owls', registrationOpen: false, mail: false });
    render(<SignInScreen />);
    expect(screen.getByRole('heading').textContent).toBe('Create your account');
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(fetchServerDescription).toHaveBeenCalledWith(SERVER);
    expect(screen.getByRole('heading').textContent).toBe('Welcome back');
    expect(screen.getByText('No account? Ask your group admin for one.')).toBeTruthy();
    expect(screen.getByText('Night Owls').tagName).toBe('STRONG');
    expect(screen.queryByText('Forgot your password?')).toBeNull();
  });

  it("the server's name is isolated in its sentence: a right-to-left override in it cannot reorder the words around it", async () => {
    vi.useFakeTimers();
    fetchServerDescription.mockResolvedValue({ name: '\u202Eevil.example', registrationOpen: true, mail: true });
    render(<SignInScreen />);
    await act(() => vi.advanceTimersByTimeAsync(300));
    // An element with a direction of its own is a bidi isolate; its text stays the name as sent.
    const name = screen.getByText('\u202Eevil.example');
    expect([name.tagName, name.getAttribute('dir'), name.parentElement!.textContent]).toEqual([
      'STRONG',
      'auto',
      'Sign in to \u202Eevil.example.',
    ]);
  });

  it('forgot password: copies the e-mail typed as login, sends the code request and moves to reset', async () => {
    vi.useFakeTimers();
    publicRequest.mockResolvedValue(undefined);
    render(<SignInScreen />);
    await act(() => vi.advanceTimersByTimeAsync(300)); // description with mail: true
    type(/Email or username/, 'ana@example.org');
    fireEvent.click(screen.getByText('Forgot your password?'));
    expect((screen.getByLabelText(/^Email/) as HTMLInputElement).value).toBe('ana@example.org');
    submit();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(publicRequest).toHaveBeenCalledWith('POST', '/auth/forgot', { email: 'ana@example.org' });
    expect(screen.getByRole('heading').textContent).toBe('Reset your password');
    expect(
      screen.getByText(
        'If ana@example.org is the confirmed email on an account, a 6-digit code is on its way. Check your spam folder too.',
      ),
    ).toBeTruthy();
    expect(screen.getByLabelText(/^New password/)).toBeTruthy();
  });
});
