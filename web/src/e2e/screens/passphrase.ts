// The rules the passphrase forms share, apart from React.
export const MIN_PASSPHRASE = 8;

/** Set-up and change ask twice: a typo there cannot be recovered from. */
export function twiceTyped(passphrase: string, again: string): { hint: string | null; mismatch: string | null; ok: boolean } {
  return {
    hint: passphrase.length > 0 && passphrase.length < MIN_PASSPHRASE ? 'At least 8 characters.' : null,
    mismatch: again !== '' && again !== passphrase ? "The two don't match." : null,
    ok: passphrase.length >= MIN_PASSPHRASE && passphrase === again,
  };
}
