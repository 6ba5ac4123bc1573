import { useState, type FormEvent } from 'react';
import { errorText } from '../../api/errors';
import { Button, Field, Input } from '../../ui';
import { changePassphrase, resetE2E, setupE2E, unlockE2E } from '../engine';
import { twiceTyped } from './passphrase';
import css from './e2e.module.css';

/** Runs one engine operation with a busy flag and an error line. */
function useSubmit(run: () => Promise<void>, onDone: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await run();
      onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, submit };
}

function TwicePassphrase(props: {
  passphrase: string;
  again: string;
  setPassphrase: (v: string) => void;
  setAgain: (v: string) => void;
  label?: string;
}) {
  const { hint, mismatch } = twiceTyped(props.passphrase, props.again);
  return (
    <>
      <Field label={props.label ?? 'Passphrase'} hint={hint}>
        {(id) => (
          <Input
            id={id}
            type="password"
            autoFocus
            autoComplete="new-password"
            value={props.passphrase}
            onChange={(e) => props.setPassphrase(e.target.value)}
          />
        )}
      </Field>
      <Field label="Type it again" hint={mismatch}>
        {(id) => (
          <Input
            id={id}
            type="password"
            autoComplete="new-password"
            value={props.again}
            onChange={(e) => props.setAgain(e.target.value)}
          />
        )}
      </Field>
    </>
  );
}

export function E2eSetupForm({ onDone, reset = false }: { onDone: () => void; reset?: boolean }) {
  const [passphrase, setPassphrase] = useState('');
  const [again, setAgain] = useState('');
  const { busy, error, submit } = useSubmit(() => (reset ? resetE2E(passphrase) : setupE2E(passphrase)), onDone);
  return (
    <form className={css.form} onSubmit={submit}>
      <p className={css.explain}>
        {reset
          ? 'This makes you a new key. Encrypted messages you received before can only be read on devices that still have your old key.'
          : "Pick a passphrase. It locks your encryption key so you can unlock your chats on another device. Nobody can recover it for you — not even the server — so don't lose it."}
      </p>
      <TwicePassphrase passphrase={passphrase} again={again} setPassphrase={setPassphrase} setAgain={setAgain} />
      {error ? <div className={css.error}>{error}</div> : null}
      <Button type="submit" disabled={!twiceTyped(passphrase, again).ok} loading={busy}>
        {reset ? 'Make a new key' : 'Set up encrypted chats'}
      </Button>
    </form>
  );
}

export function E2eUnlockForm({ onDone }: { onDone: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [resetting, setResetting] = useState(false);
  const { busy, error, submit } = useSubmit(() => unlockE2E(passphrase), onDone);
  if (resetting) return <E2eSetupForm reset onDone={onDone} />;
  return (
    <form className={css.form} onSubmit={submit}>
      <p className={css.explain}>
        Your encryption key is locked on this device. Enter the passphrase you chose when you set up encrypted chats.
      </p>
      <Field label="Passphrase">
        {(id) => (
          <Input
            id={id}
            type="password"
            autoFocus
            autoComplete="current-password"
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
          />
        )}
      </Field>
      {error ? <div className={css.error}>{error}</div> : null}
      <Button type="submit" disabled={!passphrase} loading={busy}>
        Unlock
      </Button>
      <button type="button" className={css.link} onClick={() => setResetting(true)}>
        Forgot it? Start over with a new key
      </button>
    </form>
  );
}

/** A new passphrase, typed twice. */
export function ChangePassphraseForm({ onDone }: { onDone: () => void }) {
  const [passphrase, setPassphrase] = useState('');
  const [again, setAgain] = useState('');
  const { busy, error, submit } = useSubmit(
    () => changePassphrase(passphrase),
    () => {
      setPassphrase('');
      setAgain('');
      onDone();
    },
  );
  return (
    <form className={css.form} onSubmit={submit}>
      <TwicePassphrase
        label="New passphrase"
        passphrase={passphrase}
        again={again}
        setPassphrase={setPassphrase}
        setAgain={setAgain}
      />
      {error ? <div className={css.error}>{error}</div> : null}
      <Button type="submit" size="sm" disabled={!twiceTyped(passphrase, again).ok} loading={busy}>
        Save
      </Button>
    </form>
  );
}
