// The session life cycle: boot, sign-in, sign-out. The gateway runs exactly
// while the phase is `signedIn`.
import { create } from 'zustand';
import { cancelPendingAcks, resetTypingThrottle } from '../actions/messages';
import { checkServerMove, logOutOnServer, publicRequest, tokenManager, withTimeLimit, type TokenResponse } from '../api';
import { perfMark } from '../debug/marks';
import { gateway } from '../gateway';
import { cancelPendingPresence } from '../idle';
import { resetAppStore } from '../stores';
import { HOME_ONLINE, readyRefusedStore } from './dispatch';
import { callSafely, clearFeaturesOnSignOut, feature } from '../features/registry';

export type SessionPhase = 'booting' | 'signedIn' | 'signedOut';

/** Why the last sign-out happened, when the sign-in screen should say so. */
export type SignOutReason = 'sessionEnded';

/**
 * `bootError`: why the stored session could not be read at start-up (the
 * secret store's error, or that it did not answer); the sign-in screen shows it.
 */
export const sessionStore = create<{ phase: SessionPhase; signedOutBy: SignOutReason | null; bootError: string | null }>(() => ({
  phase: 'booting',
  signedOutBy: null,
  bootError: null,
}));

/**
 * How long start-up waits for the secret store: a store that never answers
 * (a keyring waiting on an unlock prompt nobody sees) must not hold the splash.
 */
export const STORED_SESSION_READ_LIMIT_MS = 8000;

export const STORE_SILENT_TEXT = "The system's secret store did not answer. Sign in to continue.";

function setPhase(phase: SessionPhase): void {
  if (sessionStore.getState().phase !== phase) sessionStore.setState({ phase });
}

/**
 * How long sign-out waits for the server before signing out locally anyway
 * (the access token may take up to 2 s of it, then the request the rest).
 */
export const LOGOUT_REQUEST_LIMIT_MS = 5000;

let rememberedPassword: string | null = null;

export function peekRememberedPassword(): string | null {
  return rememberedPassword;
}

export function takeRememberedPassword(): string | null {
  const password = rememberedPassword;
  rememberedPassword = null;
  return password;
}

function warn(label: string, err: unknown): void {
  console.warn('[gateway]', label, err);
}

/** The start-up decision, called once by the root on mount. */
export async function bootSession(): Promise<void> {
  perfMark('boot-start');
  // The secret store is read while the server-move check runs: the read sends
  // nothing and shows nothing, and the check's answer is still acted on first.
  // A move re-keys the stored token, so after one the store is read again.
  const readStored = () =>
    withTimeLimit(tokenManager.hasStoredSession(), STORED_SESSION_READ_LIMIT_MS, () => {
      throw new Error(STORE_SILENT_TEXT);
    });
  const serverBefore = tokenManager.serverUrl;
  const earlyRead = readStored();
  earlyRead.catch(() => {}); // its failure is reported below, if it is the read used
  try {
    if (await checkServerMove()) return; // the page is navigating to the server's new address
  } catch (err) {
    warn('server move check failed', err);
  }
  let stored = false;
  try {
    stored = await (tokenManager.serverUrl === serverBefore ? earlyRead : readStored());
  } catch (err) {
    // Unreadable secure storage: offer the sign-in form, saying why, rather than hang on the splash.
    warn('cannot read the stored session', err);
    sessionStore.setState({ bootError: err instanceof Error ? err.message : String(err) });
  }
  perfMark('session-read');
  if (!stored) {
    setPhase('signedOut');
    return;
  }
  try {
    feature('messages')?.restoreOutbox();
  } catch (err) {
    warn('outbox restore failed', err);
  }
  const nav = feature('navigation');
  const last = nav?.getLastView();
  if (nav && last) nav.go(last);
  setPhase('signedIn');
  // The stored session needs a fresh access token before the gateway's hello
  // can be answered: asked for now, its refresh overlaps the socket's opening
  // and the frame's first render. The hello's own request shares it.
  tokenManager.token().catch(() => {});
  gateway.start();
}

export type AuthKind = 'login' | 'register' | 'verify' | 'reset';

function deviceName(): string {
  const platform = typeof navigator !== 'undefined' ? navigator.platform : '';
  return platform && platform.trim() !== '' ? platform : 'Desktop';
}

/**
 * Sign in, register, verify or reset. Returns the server's answer when it
 * still needs the e-mailed code; otherwise the session is signed in.
 */
export async function authenticate(kind: AuthKind, body: Record<string, unknown>): Promise<unknown> {
  const path = kind === 'verify' ? '/auth/register/verify' : `/auth/${kind}`;
  const answer = await publicRequest<Record<string, unknown>>('POST', path, { ...body, deviceName: deviceName() });
  if (answer && typeof answer === 'object' && 'pending' in answer) return answer;
  await tokenManager.adopt(answer as unknown as TokenResponse);
  // Only a sign-in that took is remembered for the first-run setup.
  const password = kind === 'reset' ? body.newPassword : body.password;
  rememberedPassword = typeof password === 'string' ? password : null;
  resetAppStore();
  sessionStore.setState({ signedOutBy: null });
  setPhase('signedIn');
  gateway.start();
  return undefined;
}

/**
 * Sign out on the server (errors and a silent server ignored), then locally.
 * A refresh that hangs does not keep the server from hearing it: the logout
 * then goes with the stored refresh token.
 */
export async function logOut(): Promise<void> {
  // Read while the account is still signed in: a forced sign-out keeps them.
  callSafely(
    () => feature('drafts')?.deleteSignedIn(),
    (err) => warn('draft deletion failed', err),
  );
  await withTimeLimit(
    logOutOnServer().catch(() => undefined),
    LOGOUT_REQUEST_LIMIT_MS,
    () => undefined,
  );
  await signOutLocally();
}

let signingOut: Promise<void> | null = null;

/**
 * Sign out on this device only; also run, with the reason "sessionEnded",
 * when the server refuses the refresh token.
 */
export function signOutLocally(reason: SignOutReason | null = null): Promise<void> {
  sessionStore.setState({ signedOutBy: reason });
  if (signingOut) return signingOut;
  signingOut = runSignOut().finally(() => {
    signingOut = null;
  });
  return signingOut;
}

async function runSignOut(): Promise<void> {
  rememberedPassword = null;
  callSafely(
    () => feature('voice')?.leaveSilently(),
    (err) => warn('voice leave failed', err),
  );
  // Synchronously, before anything awaits: no frame of the old session may be applied after this.
  gateway.stop();
  // The refusal was of this account's session: the next one starts without it.
  readyRefusedStore.setState({ refused: false });
  cancelPendingPresence();
  // Read markers and typing throttles of this account must not leak into the next one.
  cancelPendingAcks();
  resetTypingThrottle();
  await tokenManager.clear();
  resetAppStore();
  try {
    feature('messages')?.clearAll();
  } catch (err) {
    warn('message cache clear failed', err);
  }
  await clearFeaturesOnSignOut();
  const nav = feature('navigation');
  if (nav) {
    nav.go(HOME_ONLINE);
    nav.closeDialogs();
  }
  setPhase('signedOut');
}
