import { useState } from 'react';
import { LockOpen } from 'lucide-react';
import { apiRequest } from '../../api/client';
import { apiErrorText } from '../../api/errors';
import type { DialogProps } from '../../frame/slots';
import { isolatedName } from '../../format/format';
import { Modal, toast } from '../../overlays';
import { appActions, appStore } from '../../stores/appStore';
import type { Channel } from '../../stores/records';
import { Button } from '../../ui';
import { myCodeKey, trustOnEnable, useE2E } from '../engine';
import { E2eSetupForm, E2eUnlockForm } from './PassphraseForms';
import { E2eCheckFailed, PrivacySection } from './PrivacySection';
import { SecurityCodeBox } from './SecurityCodeBox';
import { openEncryptionDialog } from './conversation';
import { usePeer } from './peer';
import css from './e2e.module.css';

export default function EncryptionDialog({ channelId, onClose }: DialogProps<'encryption'>) {
  const status = useE2E((s) => s.status);
  const myKey = useE2E((s) => myCodeKey(s));
  const on = appStore((s) => (channelId ? s.channels[channelId]?.e2e === true : false));
  const { peerId, name, theirKey } = usePeer(channelId);
  const [busy, setBusy] = useState(false);

  const toggle = async () => {
    if (!channelId) return;
    setBusy(true);
    try {
      const channel = await apiRequest<Channel>('PUT', `/dms/${channelId}/e2e`, { enabled: !on });
      appActions.upsertChannel(channel);
      if (!on && peerId && theirKey) trustOnEnable(peerId, theirKey.keyId);
      toast.success(on ? 'Encryption turned off for new messages' : 'Messages here are now end-to-end encrypted');
      onClose();
    } catch (err) {
      toast.error(apiErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (!channelId) {
    return (
      <Modal width={480} onClose={onClose} title="Encrypted chats">
        <PrivacySection />
      </Modal>
    );
  }

  let body = null;
  if (status === 'failed') body = <E2eCheckFailed />;
  else if (status === 'none') body = <E2eSetupForm onDone={() => undefined} />;
  else if (status === 'locked') body = <E2eUnlockForm onDone={() => undefined} />;
  else if (status === 'ready') {
    body = (
      <>
        {peerId && myKey && theirKey ? <SecurityCodeBox myKey={myKey} theirKey={theirKey} theirName={name} /> : null}
        {peerId && !theirKey ? (
          <p className={css.explain}>
            {isolatedName(name)} hasn't set up encrypted chats yet. Once they open this lock in your conversation and pick a
            passphrase, you can turn it on.
          </p>
        ) : null}
        <ul className={css.facts}>
          <li>Messages, files and edits are encrypted on your device before they're sent.</li>
          <li>Search for encrypted chats works on your devices only.</li>
          <li>Link previews don't appear in encrypted chats (the server can't see the links).</li>
        </ul>
        {peerId ? (
          on ? (
            <Button variant="dangerGhost" loading={busy} onClick={toggle}>
              <LockOpen size={16} aria-hidden /> Turn off encryption
            </Button>
          ) : (
            <Button loading={busy} disabled={!theirKey} onClick={toggle}>
              Turn on encryption
            </Button>
          )
        ) : null}
        {/* Until the settings dialog holds the privacy section, it is reached from here. */}
        <button type="button" className={css.link} onClick={() => openEncryptionDialog(null)}>
          Manage encrypted chats on this device
        </button>
      </>
    );
  }
  return (
    <Modal
      width={480}
      onClose={onClose}
      title={on ? 'End-to-end encrypted' : 'Encrypt this conversation'}
      subtitle={
        peerId ? `Only you and ${isolatedName(name)} can read encrypted messages — not the server, not anyone else.` : undefined
      }
    >
      {body}
    </Modal>
  );
}
