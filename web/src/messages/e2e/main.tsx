// Test entry page for the message cache and the outbox: the real session and
// gateway, the unsent messages of one list with their status lines and
// Retry / Delete / Cancel, and everything on `window.__msg` for the tests.
// Until the composer exists, tests send through `sendMessage`.
import { memo } from 'react';
import { createRoot } from 'react-dom/client';
import { tokenManager } from '../../api';
import { appStore } from '../../stores';
import { registerFeature } from '../../features/registry';
import type { View } from '../../navigation/types';
import { authenticate, bootSession, gateway, logOut, sessionStore, signOutLocally, wireSession } from '../../session';
import { messagesFeature } from '../feature';
import { entryStatusText, messages, messagesInMemory, outbox, outboxSize, sendMessage, unsentCount, useMessages } from '../index';
import { readStoredOutbox } from '../persisted';
import type { OutboxEntry } from '../types';

let view: View = { kind: 'home', tab: 'online', channelId: null };
wireSession();
registerFeature('messages', messagesFeature);
registerFeature('navigation', {
  getView: () => view,
  go: (next) => void (view = next),
  openChannel: (spaceId, channelId) => void (view = { kind: 'space', spaceId, channelId }),
  setModal: () => {},
  getLastView: () => null,
  closeDialogs: () => {},
});

// Rows keep their identity while their entry does, so a change to one entry redraws one row.
const Row = memo(function Row({ e }: { e: OutboxEntry }) {
  return (
    <div role="listitem" data-nonce={e.nonce} data-status={e.status}>
      <span>{e.content}</span>
      {e.uploads.map((u) => (
        <span key={u.localId}> {u.name}</span>
      ))}
      <p>{entryStatusText(e)}</p>
      {e.status === 'failed' && <button onClick={() => outbox.retry(e.channelId, e.nonce)}>Retry</button>}
      {e.status === 'failed' && <button onClick={() => outbox.discard(e.channelId, e.nonce)}>Delete</button>}
      {e.status !== 'failed' && <button onClick={() => outbox.discard(e.channelId, e.nonce)}>Cancel</button>}
    </div>
  );
});

function Outbox() {
  const pending = useMessages((s) => s.pending);
  const phase = sessionStore((s) => s.phase);
  const entries = Object.values(pending).flat();
  return (
    <section aria-label="Unsent messages" data-phase={phase}>
      {entries.map((e) => (
        <Row key={e.nonce} e={e} />
      ))}
    </section>
  );
}

const server = new URLSearchParams(location.search).get('server');
if (server) tokenManager.setServerUrl(server);

Object.assign(window, {
  __msg: {
    authenticate,
    bootSession,
    logOut,
    signOutLocally,
    gateway,
    tokenManager,
    appStore,
    sessionStore,
    useMessages,
    messages,
    outbox,
    sendMessage,
    unsentCount,
    messagesInMemory,
    outboxSize,
    readStoredOutbox,
    /** Send with files made here from names and texts. */
    sendWithFiles(channelId: string, content: string, files: { name: string; text: string }[]) {
      return sendMessage(
        channelId,
        content,
        files.map((f) => new File([f.text], f.name, { type: 'text/plain' })),
      );
    },
  },
});
createRoot(document.getElementById('root')!).render(<Outbox />);
void bootSession().finally(() => {
  document.documentElement.dataset.ready = '1';
});
