// "Encrypted chats": set-up, unlock, and for a ready device its key count,
// a new passphrase, a new key and Lock.
import { useState, type ReactNode } from 'react';
import { errorText } from '../../api/errors';
import { requireFeature } from '../../features/registry';
import { toast } from '../../overlays';
import { Button } from '../../ui';
import { CHECK_FAILED_TEXT, forgetThisDevice, retryE2E, useE2E } from '../engine';
import { ChangePassphraseForm, E2eSetupForm, E2eUnlockForm } from './PassphraseForms';
import css from './e2e.module.css';

function confirmLock(): void {
  requireFeature('navigation').setModal({
    kind: 'confirm',
    title: 'Lock this device?',
    body: "The key leaves this device. You'll need your passphrase to read encrypted chats here again.",
    confirmLabel: 'Lock',
    danger: true,
    onConfirm: async () => {
      try {
        await forgetThisDevice();
        toast.success('Encrypted chats are locked on this device');
      } catch (err) {
        // The key would come back at the next start: say so.
        toast.error(`The key could not be removed: ${errorText(err)}`);
      }
    },
  });
}

/** This device's state could not be read: say so, and ask again on "Try again". */
export function E2eCheckFailed() {
  return (
    <Row title="Status" text={CHECK_FAILED_TEXT}>
      <Button size="sm" variant="secondary" onClick={() => void retryE2E()}>
        Try again
      </Button>
    </Row>
  );
}

function Row({ title, text, children }: { title: string; text: string; children: ReactNode }) {
  return (
    <div className={css.row}>
      <div className={css.rowText}>
        <div className={css.rowTitle}>{title}</div>
        <div className={css.explain}>{text}</div>
      </div>
      {children}
    </div>
  );
}

export function PrivacySection() {
  const status = useE2E((s) => s.status);
  const keyCount = useE2E((s) => {
    const mine = Object.keys(s.ownKeys);
    const first = mine.length ? Object.entries(s.peers).find(([, keys]) => keys.some((k) => mine.includes(k.keyId))) : undefined;
    return first ? first[1].length : 1;
  });
  const [open, setOpen] = useState<'change' | 'reset' | null>(null);
  return (
    <section className={css.section} aria-label="Encrypted chats">
      <h2>Encrypted chats</h2>
      <p className={css.explain}>
        Turn on encryption in any 1:1 DM (the shield in its header). Only the two of you can read it — the server stores scrambled
        text.
      </p>
      {status === 'failed' ? <E2eCheckFailed /> : null}
      {status === 'none' ? <E2eSetupForm onDone={() => undefined} /> : null}
      {status === 'locked' ? <E2eUnlockForm onDone={() => undefined} /> : null}
      {status === 'ready' ? (
        <div>
          <Row title="Status" text={`Ready on this device · ${keyCount} key${keyCount > 1 ? 's' : ''}`}>
            <span>🔒 On</span>
          </Row>
          <Row title="Change passphrase" text="The passphrase unlocks your chats on a new device.">
            <Button size="sm" variant="secondary" onClick={() => setOpen(open === 'change' ? null : 'change')}>
              Change
            </Button>
          </Row>
          {open === 'change' ? (
            <ChangePassphraseForm
              onDone={() => {
                toast.success('Passphrase changed');
                setOpen(null);
              }}
            />
          ) : null}
          <Row title="Start over" text="A brand-new key. Friends will see that your security code changed.">
            <Button size="sm" variant="dangerGhost" onClick={() => setOpen(open === 'reset' ? null : 'reset')}>
              Reset key
            </Button>
          </Row>
          {open === 'reset' ? <E2eSetupForm reset onDone={() => setOpen(null)} /> : null}
          <Row
            title="Lock this device"
            text="Removes the key from this device; you'll need the passphrase to read encrypted chats here again."
          >
            <Button size="sm" variant="secondary" onClick={confirmLock}>
              Lock
            </Button>
          </Row>
        </div>
      ) : null}
    </section>
  );
}
