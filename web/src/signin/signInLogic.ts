// The sign-in card's rules without React: modes, validation, request bodies,
// error mapping and the server description look-up.
import { ApiError } from '../api/errors';
import type { ServerMeta } from '../stores/records';

export type AuthMode = 'login' | 'register' | 'verifySignup' | 'forgot' | 'reset';

export type FieldName = 'login' | 'email' | 'username' | 'displayName' | 'password' | 'code' | 'newPassword';

export type SignInFields = Record<FieldName, string>;

export type FieldErrors = Partial<Record<string, string>>;

export const emptyFields: Readonly<SignInFields> = {
  login: '',
  email: '',
  username: '',
  displayName: '',
  password: '',
  code: '',
  newPassword: '',
};

export const passwordMin = 8;

export const texts = {
  required: 'Required',
  email: 'Enter a valid email',
  username: '2–32 letters, numbers, _ or .',
  password: 'At least 8 characters',
  code: 'Enter the 6-digit code',
  badAddress: 'Server address must start with http:// or https://',
  fallback: 'Something went wrong',
  sessionEnded: 'Your session has ended. Sign in again.',
} as const;

const EMAIL = /^\S+@\S+\.\S+$/;
const USERNAME = /^[a-zA-Z0-9_.]{2,32}$/;
const CODE = /^\d{6}$/;
const HTTP_ADDRESS = /^https?:\/\/./i;

/** `register` when the page address asks for sign-up (`?signup`), else `login`. */
export function initialMode(search: string): AuthMode {
  return new URLSearchParams(search).has('signup') ? 'register' : 'login';
}

/** The typed server text as an address: trimmed, without trailing slashes. */
export function addressOf(serverText: string): string {
  return serverText.trim().replace(/\/+$/, '');
}

export function isHttpAddress(address: string): boolean {
  return HTTP_ADDRESS.test(address);
}

/** The server toggle's label: the address without its scheme. */
export function withoutScheme(text: string): string {
  return text.trim().replace(/^https?:\/\//i, '');
}

/** The code field keeps digits only, at most six. */
export function codeInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

/** Field errors for the mode's fields; empty when the form may be sent. */
export function validate(mode: AuthMode, f: SignInFields): FieldErrors {
  const errors: FieldErrors = {};
  switch (mode) {
    case 'login':
      if (f.login === '') errors.login = texts.required;
      if (f.password === '') errors.password = texts.required;
      break;
    case 'register':
      if (!EMAIL.test(f.email)) errors.email = texts.email;
      if (!USERNAME.test(f.username)) errors.username = texts.username;
      if (f.password.length < passwordMin) errors.password = texts.password;
      break;
    case 'verifySignup':
      if (!CODE.test(f.code.trim())) errors.code = texts.code;
      break;
    case 'forgot':
      if (!EMAIL.test(f.email.trim())) errors.email = texts.email;
      break;
    case 'reset':
      if (!CODE.test(f.code.trim())) errors.code = texts.code;
      if (f.newPassword.length < passwordMin) errors.newPassword = texts.password;
      break;
  }
  return errors;
}

export type SignInRequest =
  { kind: 'login' | 'register' | 'verify' | 'reset'; body: Record<string, string> } | { kind: 'forgot'; body: { email: string } };

/** What the submit of a mode sends. */
export function requestFor(mode: AuthMode, f: SignInFields): SignInRequest {
  switch (mode) {
    case 'login':
      return { kind: 'login', body: { login: f.login, password: f.password } };
    case 'register': {
      const body: Record<string, string> = { email: f.email.trim(), username: f.username, password: f.password };
      const displayName = f.displayName.trim();
      if (displayName !== '') body.displayName = displayName;
      return { kind: 'register', body };
    }
    case 'verifySignup':
      return { kind: 'verify', body: { email: f.email.trim(), code: f.code.trim() } };
    case 'forgot':
      return { kind: 'forgot', body: { email: f.email.trim() } };
    case 'reset':
      return { kind: 'reset', body: { email: f.email.trim(), code: f.code.trim(), newPassword: f.newPassword } };
  }
}

export interface FailureOutcome {
  fieldErrors?: FieldErrors;
  formError?: string;
  /** A network failure opens the server field so a wrong address can be fixed. */
  openServer?: boolean;
}

/** How a failed submit shows, in this order: field messages, network, server message, fallback. */
export function failureOutcome(error: unknown, address: string): FailureOutcome {
  if (error instanceof ApiError) {
    if (Object.keys(error.fields).length > 0) return { fieldErrors: { ...error.fields } };
    if (error.code === 'TIMEOUT') return { openServer: true, formError: `${address} is slow to answer. Try again in a moment.` };
    if (error.isNetwork) return { openServer: true, formError: `Can't reach ${address}. Is the server running?` };
    return { formError: error.message };
  }
  return { formError: texts.fallback };
}

/** The form error once the server text changed: the address error goes as soon as the address is one. */
export function formErrorAfterServerEdit(formError: string | null, serverText: string): string | null {
  return formError === texts.badAddress && isHttpAddress(addressOf(serverText)) ? null : formError;
}

/** Failure text of "Send a new code". */
export function resendFailureText(error: unknown): string {
  return error instanceof ApiError ? error.message : texts.fallback;
}

export function pendingNotice(email: string): string {
  return `We sent a 6-digit code to ${email}. It works for 15 minutes; check your spam folder too.`;
}

export function forgotNotice(email: string): string {
  return `If ${email} is the confirmed email on an account, a 6-digit code is on its way. Check your spam folder too.`;
}

/** Whether an answer of registration or verification still waits for the e-mailed code. */
export function isPendingSignup(answer: unknown): answer is { pending: unknown; email?: string } {
  return answer !== null && typeof answer === 'object' && 'pending' in answer;
}

/** Registration is offered unless the description says otherwise. */
export function registrationOpen(meta: ServerMeta | null): boolean {
  return meta?.registrationOpen !== false;
}

/** The server's own name for the login subtitle, or null for the generic line. */
export function serverNameForSubtitle(meta: ServerMeta | null): string | null {
  const name = meta?.name;
  if (typeof name !== 'string' || name === '' || name === 'Velko' || name === 'Velko 2.0') return null;
  return name;
}

/** Fields after a mode change: going to `forgot` carries an e-mail typed as login. */
export function fieldsForMode(next: AuthMode, f: SignInFields): SignInFields {
  if (next === 'forgot' && f.login.includes('@') && f.email === '') return { ...f, email: f.login.trim() };
  return f;
}

export type MetaFetcher = (address: string) => Promise<ServerMeta | null>;

export const META_LOOKUP_DELAY_MS = 300;

/**
 * The server description look-up behind the server field: waits 300 ms of
 * quiet, asks the typed server, and reports only the answer for the latest
 * text. Texts that are not http(s) addresses ask nothing and keep the last
 * description, but still cancel a wait or an answer for an older text.
 */
export function createMetaLookup(fetchMeta: MetaFetcher, onMeta: (meta: ServerMeta | null) => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;
  return {
    update(serverText: string): void {
      const address = addressOf(serverText);
      // Any change cancels the wait and outdates an answer still on its way;
      // a text that is no address keeps the last description.
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      const mine = ++generation;
      if (!isHttpAddress(address)) return;
      timer = setTimeout(() => {
        timer = undefined;
        fetchMeta(address).then(
          (meta) => {
            if (mine === generation) onMeta(meta);
          },
          () => {
            if (mine === generation) onMeta(null);
          },
        );
      }, META_LOOKUP_DELAY_MS);
    },
    dispose(): void {
      if (timer !== undefined) clearTimeout(timer);
      generation++;
    },
  };
}
