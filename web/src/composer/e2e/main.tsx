// The composer's benchmark page (bench/composer): the real session with every
// feature, one channel chosen by the caller (`__composer.open`), its loaded
// messages with a Reply button each, and the composer keyed by the channel as
// the chat view mounts it, without the rest of the chat screen. Everything on
// `window.__composer`.
import '../../styles/index.css';
import { createRoot } from 'react-dom/client';
import { create } from 'zustand';
import { tokenManager } from '../../api';
import { expressionStore } from '../../expressions/expressionStore';
import { getSlot } from '../../frame/slots';
import { messages, useMessages } from '../../messages';
import { layoutActions, layoutStore } from '../../navigation/layoutStore';
import { MenuLayer, ToastLayer, TooltipLayer } from '../../overlays';
import { composeFeatures } from '../../root/compose';
import { authenticate, bootSession, logOut, sessionStore, signOutLocally } from '../../session';
import { appStore } from '../../stores';
import type { Id, Message } from '../../stores/records';

const server = new URLSearchParams(location.search).get('server');
if (server) tokenManager.setServerUrl(server);
composeFeatures();

const shown = create<{ channelId: Id | null }>(() => ({ channelId: null }));

/** Shows a Space channel by names; resolves to its id. */
async function open(spaceName: string, channelName: string): Promise<Id> {
  const s = appStore.getState();
  const space = Object.values(s.spaces).find((x) => x.name === spaceName);
  const channel = Object.values(s.channels).find((c) => c.spaceId === space?.id && c.name === channelName);
  if (!channel) throw new Error(`no channel ${spaceName} #${channelName}`);
  shown.setState({ channelId: channel.id });
  await messages.ensureLoaded(channel.id);
  return channel.id;
}

const NONE: readonly Message[] = [];

function Chat({ channelId }: { channelId: Id }) {
  const list = useMessages((s) => s.byChannel[channelId]?.messages ?? NONE);
  const Composer = getSlot('Composer');
  return (
    <main style={{ display: 'flex', flexDirection: 'column', height: '100vh' }}>
      <ol data-messages={channelId} style={{ flex: 1, overflow: 'auto', margin: 0, padding: '8px 16px', listStyle: 'none' }}>
        {list.map((m) => (
          <li key={m.id} data-message-id={m.id}>
            <span>{m.content}</span>{' '}
            <button type="button" onClick={() => layoutActions.setReplyTo(channelId, m.id)}>
              Reply
            </button>
          </li>
        ))}
      </ol>
      {Composer && <Composer key={channelId} channelId={channelId} />}
    </main>
  );
}

function TestRoot() {
  const phase = sessionStore((s) => s.phase);
  const ready = appStore((s) => s.ready);
  const channelId = shown((s) => s.channelId);
  return (
    <>
      <div data-phase={phase} data-ready-store={ready ? '1' : '0'} />
      {phase === 'signedIn' && ready && channelId && <Chat channelId={channelId} />}
      <TooltipLayer />
      <MenuLayer />
      <ToastLayer />
    </>
  );
}

Object.assign(window, {
  __composer: {
    authenticate,
    logOut,
    signOutLocally,
    appStore,
    expressionStore,
    layoutStore,
    sessionStore,
    open,
    /** Whether every sent message was confirmed. */
    settled: () => Object.values(useMessages.getState().pending).every((list) => list.length === 0),
    close: () => shown.setState({ channelId: null }),
  },
});
createRoot(document.getElementById('root')!).render(<TestRoot />);
void bootSession().finally(() => {
  document.documentElement.dataset.ready = '1';
});
