// Test entry for message text and the emoji picker: boots the real session,
// lets the test sign in, then shows one channel's messages through `Markdown`
// (?channel=<name>) and an "Add emoji" button that opens the picker, until the
// timeline renders message text itself.
import '../../styles/index.css';
import { StrictMode, useEffect, useRef, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { apiRequest, tokenManager } from '../../api';
import { MenuLayer, ToastLayer, TooltipLayer } from '../../overlays';
import { authenticate, bootSession, sessionStore } from '../../session';
import { composeFeatures } from '../../root/compose';
import { getSlot } from '../../frame/slots';
import { opensPlace } from '../../frame/lazyPlace';
import { appStore } from '../../stores';
import { Markdown } from '../Markdown';
import { parseCacheSize } from '../markdown';
import { benchHooks } from './bench';

const params = new URLSearchParams(location.search);
const server = params.get('server');
if (server) tokenManager.setServerUrl(server);
composeFeatures();

type Message = { id: string; content: string; authorId: string };

function Messages({ channelName, plain }: { channelName: string; plain: boolean }) {
  const channel = appStore((s) => Object.values(s.channels).find((c) => c.name === channelName && c.spaceId));
  const [messages, setMessages] = useState<Message[] | null>(null);
  useEffect(() => {
    if (!channel) return;
    apiRequest<{ messages: Message[] }>('GET', `/channels/${channel.id}/messages?limit=50`).then((r) =>
      setMessages([...r.messages].sort((a, b) => a.id.length - b.id.length || (a.id < b.id ? -1 : 1))),
    );
  }, [channel]);
  if (!messages) return null;
  return (
    <ol data-messages={channel?.id} style={{ listStyle: 'none', margin: 0, padding: '8px 16px', width: 720 }}>
      {messages.map((m) => (
        <li key={m.id} data-message-id={m.id} style={{ padding: '6px 0', borderBottom: '1px solid var(--border-subtle)' }}>
          {plain ? <div style={{ whiteSpace: 'pre-wrap' }}>{m.content}</div> : <Markdown content={m.content} />}
        </li>
      ))}
    </ol>
  );
}

function PickerButton({ onPick }: { onPick: (emoji: string) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const Picker = getSlot('EmojiPicker');
  const spaceId = appStore((s) => s.spaceOrder[0] ?? null);
  return (
    <>
      <button
        ref={button}
        type="button"
        onClick={() => setOpen(true)}
        style={{ position: 'fixed', right: 24, bottom: 24 }}
        {...opensPlace('EmojiPicker')}
      >
        Add emoji
      </button>
      {open && Picker && (
        <Picker
          anchor={button.current!.getBoundingClientRect()}
          onPick={onPick}
          onClose={() => setOpen(false)}
          spaceId={spaceId}
        />
      )}
    </>
  );
}

function TestRoot() {
  const phase = sessionStore((s) => s.phase);
  const ready = appStore((s) => s.ready);
  const [picked, setPicked] = useState<string[]>([]);
  const channelName = params.get('channel');
  return (
    <>
      <div data-phase={phase} />
      {phase === 'signedIn' && ready && (
        <>
          {channelName && <Messages channelName={channelName} plain={params.has('plain')} />}
          <output data-picked>{picked.join(' ')}</output>
          <PickerButton onPick={(e) => setPicked((list) => [...list, e])} />
        </>
      )}
      <TooltipLayer />
      <MenuLayer />
      <ToastLayer />
    </>
  );
}

Object.assign(window, { __md: { authenticate, appStore, sessionStore, parseCacheSize, bench: benchHooks } });

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TestRoot />
  </StrictMode>,
);

void bootSession().finally(() => {
  document.documentElement.dataset.ready = '1';
});
