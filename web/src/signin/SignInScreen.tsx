import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';
import { publicRequest, tokenManager } from '../api';
import { authenticate, sessionStore } from '../session';
import type { ServerMeta } from '../stores/records';
import { TitleBar } from '../titlebar/TitleBar';
import { Button, Field, FieldRow, Input, joinClasses } from '../ui';
import {
  addressOf,
  codeInput,
  createMetaLookup,
  emptyFields,
  failureOutcome,
  fieldsForMode,
  forgotNotice,
  formErrorAfterServerEdit,
  initialMode,
  isHttpAddress,
  isPendingSignup,
  pendingNotice,
  registrationOpen,
  requestFor,
  resendFailureText,
  serverNameForSubtitle,
  texts,
  validate,
  withoutScheme,
  type AuthMode,
  type FieldErrors,
  type FieldName,
  type SignInFields,
} from './signInLogic';
import { fetchServerDescription } from '../api/serverMeta';
import css from './SignInScreen.module.css';

const headings: Record<AuthMode, string> = {
  login: 'Welcome back',
  register: 'Create your account',
  verifySignup: 'Check your email',
  forgot: 'Reset your password',
  reset: 'Reset your password',
};

const submitLabels: Record<AuthMode, string> = {
  login: 'Sign in',
  register: 'Create account',
  verifySignup: 'Finish sign-up',
  forgot: 'Send code',
  reset: 'Reset password and sign in',
};

const SERVER_PLACEHOLDER = 'https://chat.example.org';

/** Shown while the session phase is signedOut: sign in, register, reset a password. */
export function SignInScreen() {
  const [mode, setModeState] = useState<AuthMode>(() => initialMode(window.location.search));
  const [fields, setFields] = useState<SignInFields>({ ...emptyFields });
  const [notice, setNotice] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  // A secret store that could not be read at start-up says so here.
  const [formError, setFormError] = useState<string | null>(() => sessionStore.getState().bootError);
  const [busy, setBusy] = useState(false);
  const [serverOpen, setServerOpen] = useState(false);
  const [serverText, setServerText] = useState(() => tokenManager.serverUrl);
  const [meta, setMeta] = useState<ServerMeta | null>(null);
  const sessionEnded = sessionStore((s) => s.signedOutBy === 'sessionEnded');
  // Bumped when a failure opens the server field: the focus goes to it, to fix the address.
  const [serverFocus, setServerFocus] = useState(0);
  const serverInput = useRef<HTMLInputElement>(null);
  // Bumped when field errors show: the focus goes to the first wrong field,
  // whose label then reads with its error.
  const [errorFocus, setErrorFocus] = useState(0);
  const form = useRef<HTMLFormElement>(null);
  const modeRef = useRef(mode);
  modeRef.current = mode;

  const lookup = useMemo(
    () =>
      createMetaLookup(fetchServerDescription, (next) => {
        setMeta(next);
        if (!registrationOpen(next) && modeRef.current === 'register') setModeState('login');
      }),
    [],
  );
  useEffect(() => {
    lookup.update(serverText);
  }, [lookup, serverText]);
  useEffect(() => () => lookup.dispose(), [lookup]);
  useEffect(() => {
    if (serverFocus > 0) serverInput.current?.focus();
  }, [serverFocus]);
  useEffect(() => {
    if (errorFocus > 0) form.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [errorFocus]);

  const showFieldErrors = (errors: FieldErrors) => {
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) setErrorFocus((n) => n + 1);
  };

  const openServerField = () => {
    setServerOpen(true);
    setServerFocus((n) => n + 1);
  };

  const editServer = (value: string) => {
    setServerText(value);
    setFormError((current) => formErrorAfterServerEdit(current, value));
  };

  const setField = (name: FieldName, value: string) => {
    setFields((f) => ({ ...f, [name]: value }));
    setFieldErrors((e) => {
      if (!(name in e)) return e;
      const next = { ...e };
      delete next[name];
      return next;
    });
  };

  const changeMode = (next: AuthMode) => {
    setModeState(next);
    setFieldErrors({});
    setFormError(null);
    setNotice(null);
    setFields((f) => fieldsForMode(next, f));
  };

  /** Step 4 of register, also run by "Send a new code". */
  const sendRegistration = async (f: SignInFields): Promise<void> => {
    const { body } = requestFor('register', f);
    const answer = await authenticate('register', body);
    if (isPendingSignup(answer)) {
      const email = typeof answer.email === 'string' ? answer.email : body.email;
      setFields((cur) => ({ ...cur, code: '' }));
      setModeState('verifySignup');
      setFieldErrors({});
      setNotice(pendingNotice(email));
    }
  };

  const sendForgot = async (f: SignInFields): Promise<void> => {
    const email = f.email.trim();
    await publicRequest('POST', '/auth/forgot', { email });
    setModeState('reset');
    setFieldErrors({});
    setNotice(forgotNotice(email));
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy) return;
    const address = addressOf(serverText);
    if (!isHttpAddress(address)) {
      openServerField();
      setFormError(texts.badAddress);
      return;
    }
    try {
      tokenManager.setServerUrl(address);
    } catch {
      openServerField();
      setFormError(texts.badAddress);
      return;
    }
    // A new attempt: what the last one was told no longer stands beside this one's field errors.
    setFormError(null);
    const errors = validate(mode, fields);
    showFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    setBusy(true);
    try {
      if (mode === 'register') await sendRegistration(fields);
      else if (mode === 'forgot') await sendForgot(fields);
      else {
        const request = requestFor(mode, fields);
        if (request.kind !== 'forgot') {
          const answer = await authenticate(request.kind, request.body);
          // The server may still want a (new) code: stay here and say where it went.
          if (isPendingSignup(answer) && typeof answer.email === 'string') setNotice(pendingNotice(answer.email));
        }
      }
    } catch (error) {
      const outcome = failureOutcome(error, address);
      if (outcome.fieldErrors) showFieldErrors(outcome.fieldErrors);
      if (outcome.openServer) openServerField();
      if (outcome.formError) setFormError(outcome.formError);
    } finally {
      setBusy(false);
    }
  };

  const resend = async () => {
    if (busy) return;
    setBusy(true);
    setFormError(null);
    try {
      if (mode === 'verifySignup') await sendRegistration(fields);
      else await sendForgot(fields);
    } catch (error) {
      setFormError(resendFailureText(error));
    } finally {
      setBusy(false);
    }
  };

  const serverName = serverNameForSubtitle(meta);
  const subtitle: ReactNode =
    mode === 'login' ? (
      serverName !== null ? (
        <>
          {/* Isolated (the UA styles any [dir] so): a direction override in the name stays inside it. */}
          Sign in to <strong dir="auto">{serverName}</strong>.
        </>
      ) : (
        'Sign in to pick up where you left off.'
      )
    ) : mode === 'register' ? (
      'Takes ten seconds. Your friends are waiting.'
    ) : mode === 'verifySignup' ? (
      'One last step: enter the code we emailed you.'
    ) : mode === 'forgot' ? (
      "Enter your account's email and we'll send you a code."
    ) : (
      'Enter the code from the email and pick a new password.'
    );

  const text = (
    name: FieldName,
    label: string,
    props: Partial<Parameters<typeof Input>[0]> & { hint?: string; noError?: boolean } = {},
  ) => {
    const { hint, noError, ...inputProps } = props;
    const error = noError ? undefined : fieldErrors[name];
    return (
      <Field label={label} error={error} hint={error ? undefined : hint}>
        {(id) => (
          <Input
            id={id}
            name={name}
            value={fields[name]}
            invalid={!!error}
            onChange={(e) => setField(name, name === 'code' ? codeInput(e.target.value) : e.target.value)}
            {...inputProps}
          />
        )}
      </Field>
    );
  };

  return (
    <div className={css.screen}>
      <TitleBar />
      <div className={css.stage}>
        <form ref={form} className={css.card} onSubmit={submit} noValidate aria-labelledby="signin-heading" data-mode={mode}>
          <div className={css.head}>
            <img className={css.brand} src="/icon.svg" width={44} height={44} alt="" />
            <div className={css.headText}>
              {/* elementtiming: start-up benchmarks read when the form first painted. */}
              <h1 id="signin-heading" className={css.heading} {...{ elementtiming: 'signin-heading' }}>
                {headings[mode]}
              </h1>
              {/* The sign-in line stays one line, cut short for a long server
                  name: its description arriving must not move the form. */}
              <p
                className={joinClasses(css.subtitle, mode === 'login' && css.oneLine)}
                data-tip={mode === 'login' ? (serverName ?? undefined) : undefined}
                data-tip-cut=""
              >
                {subtitle}
              </p>
            </div>
          </div>

          {notice && (mode === 'verifySignup' || mode === 'reset') ? <p className={css.notice}>{notice}</p> : null}
          {sessionEnded && mode === 'login' ? (
            <p className={css.notice} role="status">
              {texts.sessionEnded}
            </p>
          ) : null}

          <div className={css.fields} key={mode}>
            {mode === 'login' ? (
              <>
                {text('login', 'Email or username', { autoFocus: true, autoComplete: 'username' })}
                {text('password', 'Password', { type: 'password', autoComplete: 'current-password' })}
                {/* The line is kept while the server's description is on its
                    way (and for a server without mail): the link arriving
                    must not move the button under a person's pointer. */}
                <div className={css.forgotLine}>
                  {meta?.mail === true ? (
                    <button type="button" className={css.inlineLink} onClick={() => changeMode('forgot')}>
                      Forgot your password?
                    </button>
                  ) : null}
                </div>
              </>
            ) : null}
            {mode === 'register' ? (
              <>
                {text('email', 'Email', { autoFocus: true, type: 'email', autoComplete: 'email' })}
                <FieldRow>
                  {text('username', 'Username', { autoComplete: 'username' })}
                  {text('displayName', 'Display name', { placeholder: 'Optional', maxLength: 32, noError: true })}
                </FieldRow>
                {text('password', 'Password', { type: 'password', autoComplete: 'new-password', hint: 'At least 8 characters.' })}
              </>
            ) : null}
            {mode === 'verifySignup'
              ? text('code', 'Code', {
                  autoFocus: true,
                  inputMode: 'numeric',
                  autoComplete: 'one-time-code',
                  placeholder: '123456',
                })
              : null}
            {mode === 'forgot' ? text('email', 'Email', { autoFocus: true, type: 'email', autoComplete: 'email' }) : null}
            {mode === 'reset' ? (
              <>
                {text('code', 'Code', {
                  autoFocus: true,
                  inputMode: 'numeric',
                  autoComplete: 'one-time-code',
                  placeholder: '123456',
                })}
                {text('newPassword', 'New password', {
                  type: 'password',
                  autoComplete: 'new-password',
                  hint: 'At least 8 characters.',
                })}
              </>
            ) : null}
          </div>

          {formError ? (
            <p className={css.formError} role="alert">
              {formError}
            </p>
          ) : null}

          <Button type="submit" size="lg" block loading={busy}>
            {submitLabels[mode]}
          </Button>

          <div className={css.links}>
            {mode === 'verifySignup' ? (
              <>
                <button type="button" className={css.link} onClick={() => void resend()} aria-disabled={busy || undefined}>
                  Send a new code
                </button>
                <span aria-hidden="true">·</span>
                <button type="button" className={css.link} onClick={() => changeMode('register')}>
                  Change my details
                </button>
              </>
            ) : null}
            {mode === 'reset' ? (
              <>
                <button type="button" className={css.link} onClick={() => void resend()} aria-disabled={busy || undefined}>
                  Send a new code
                </button>
                <span aria-hidden="true">·</span>
                <button type="button" className={css.link} onClick={() => changeMode('login')}>
                  Back to sign in
                </button>
              </>
            ) : null}
            {mode === 'forgot' ? (
              <button type="button" className={css.link} onClick={() => changeMode('login')}>
                Back to sign in
              </button>
            ) : null}
            {mode === 'login' ? (
              registrationOpen(meta) ? (
                <span>
                  New here?{' '}
                  <button type="button" className={css.link} onClick={() => changeMode('register')}>
                    Create an account
                  </button>
                </span>
              ) : (
                <span>No account? Ask your group admin for one.</span>
              )
            ) : null}
            {mode === 'register' ? (
              <span>
                Already have an account?{' '}
                <button type="button" className={css.link} onClick={() => changeMode('login')}>
                  Sign in
                </button>
              </span>
            ) : null}
          </div>

          <div className={css.server}>
            <button
              type="button"
              className={css.serverToggle}
              aria-expanded={serverOpen}
              aria-controls="signin-server"
              onClick={() => setServerOpen((o) => !o)}
            >
              <span className={css.serverLabel}>{withoutScheme(serverText) || 'Server'}</span>
              <ChevronDown size={14} aria-hidden="true" className={css.chevron} data-open={serverOpen || undefined} />
            </button>
            {serverOpen ? (
              <div id="signin-server" className={css.serverField}>
                <Field label="Server address" hint="The address of your group's server.">
                  {(id) => (
                    <Input
                      ref={serverInput}
                      id={id}
                      name="server"
                      type="url"
                      inputMode="url"
                      autoComplete="url"
                      placeholder={SERVER_PLACEHOLDER}
                      value={serverText}
                      onChange={(e) => editServer(e.target.value)}
                    />
                  )}
                </Field>
              </div>
            ) : null}
          </div>
        </form>
      </div>
    </div>
  );
}
