// What an encrypted conversation shows around its timeline: the header's
// lock, the banner above the messages and the gate over the composer.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Lock, LockKeyhole, ShieldAlert, ShieldCheck } from 'lucide-react';
import { isolatedName } from '../../format/format';
import { requireFeature } from '../../features/registry';
import { appStore } from '../../stores/appStore';
import type { Id } from '../../stores/records';
import { Button, IconButton } from '../../ui';
import { useComposerGate } from '../composerGate';
import { acceptKey, CHECK_FAILED_TEXT, keyChanged, prepareConversation, retryE2E, useE2E } from '../engine';
import { usePeer } from './peer';
import css from './e2e.module.css';

export function openEncryptionDialog(channelId: Id | null): void {
  requireFeature('navigation').setModal({ kind: 'encryption', channelId });
}

export function EncryptionButton({ channelId }: { channelId: Id }) {
  const channel = appStore((s) => s.channels[channelId]);
  if (channel?.type !== 'dm') return null;
  const on = channel.e2e === true;
  return (
    <IconButton
      label={on ? 'End-to-end encrypted' : 'Encryption'}
      pressed={on}
      tipSide="bottom"
      onClick={() => openEncryptionDialog(channelId)}
    >
      {on ? <ShieldCheck size={18} className={css.accentIcon} aria-hidden /> : <LockKeyhole size={18} aria-hidden />}
    </IconButton>
  );
}

export function EncryptionBanner({ channelId }: { channelId: Id }) {
  const on = appStore((s) => s.channels[channelId]?.e2e === true);
  // A plain conversation has no banner and needs nothing of the key directory.
  return on ? <EncryptedBanner channelId={channelId} /> : null;
}

function EncryptedBanner({ channelId }: { channelId: Id }) {
  const status = useE2E((s) => s.status);
  const { peerId, name, theirKey } = usePeer(channelId);
  // Re-read after "OK": the trust table lives outside the store.
  const [accepted, setAccepted] = useState(0);
  const [changed, setChanged] = useState(false);
  useEffect(() => {
    setChanged(Boolean(peerId && theirKey && keyChanged(peerId, theirKey.keyId)));
  }, [peerId, theirKey, accepted]);
  useEffect(() => {
    if (status === 'ready') prepareConversation(channelId);
  }, [status, channelId]);
  // The warning's OK takes the place of "Security code": a keyboard user resting there would accept
  // the new key with their next Enter before reading why, so the focus moves to the warning itself.
  const button = useRef<HTMLButtonElement>(null);
  const warningText = useRef<HTMLSpanElement>(null);
  const warned = changed && Boolean(peerId && theirKey);
  useLayoutEffect(() => {
    if (warned && document.activeElement === button.current) warningText.current?.focus();
  }, [warned]);
  if (changed && peerId && theirKey) {
    return (
      <div className={`${css.banner} ${css.warning}`} role="alert">
        <ShieldAlert size={16} className={css.warningIcon} aria-hidden />
        <span className={css.bannerText} ref={warningText} tabIndex={-1}>
          <b>{isolatedName(name)}&apos;s security code changed.</b> They may have reset their key or set up a new device — check
          the code with them.
        </span>
        <Button
          ref={button}
          size="sm"
          variant="secondary"
          onClick={() => {
            acceptKey(peerId, theirKey.keyId);
            setAccepted((n) => n + 1);
          }}
        >
          OK
        </Button>
      </div>
    );
  }
  const ready = status === 'ready';
  if (status === 'failed') {
    return (
      <div className={css.banner}>
        <Lock size={14} aria-hidden />
        <span className={css.bannerText}>{CHECK_FAILED_TEXT}</span>
        <Button ref={button} size="sm" variant="secondary" onClick={() => void retryE2E()}>
          Try again
        </Button>
      </div>
    );
  }
  return (
    <div className={css.banner}>
      <Lock size={14} aria-hidden />
      <span className={css.bannerText}>
        {ready
          ? `End-to-end encrypted — only you and ${isolatedName(name)} can read these messages.`
          : 'This conversation is encrypted. Unlock encrypted chats to read and send here.'}
      </span>
      <Button ref={button} size="sm" variant="secondary" onClick={() => openEncryptionDialog(channelId)}>
        {ready ? 'Security code' : 'Unlock'}
      </Button>
    </div>
  );
}

export function EncryptedComposerGate({ channelId }: { channelId: Id }) {
  const status = useComposerGate(channelId);
  if (!status) return null;
  return (
    <div className={css.gate}>
      <Lock size={16} aria-hidden />
      <span className={css.bannerText}>
        {status === 'failed'
          ? CHECK_FAILED_TEXT
          : status === 'none'
            ? 'Set up encrypted chats to send messages here.'
            : 'Unlock encrypted chats on this device to send messages here.'}
      </span>
      <Button size="sm" onClick={() => (status === 'failed' ? void retryE2E() : openEncryptionDialog(channelId))}>
        {status === 'failed' ? 'Try again' : status === 'none' ? 'Set up' : 'Unlock'}
      </Button>
    </div>
  );
}
