// The direct-call screens: the header's call buttons, the call pane above a
// conversation (the call stage once in, the preview before), the incoming
// call card and the call rows in the conversation's history.
import { Bell, Phone, PhoneIncoming, PhoneMissed, PhoneOff, Video, type LucideIcon } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type RefObject } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { formatLongDateTime, formatTime, isolatedName } from '../format/format';
import { isTypingTarget } from '../keybinds/match';
import { layoutActions } from '../navigation';
import { rememberFocus } from '../overlays/focus';
import { appStore, groupName } from '../stores';
import type { Channel, Id, Message } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { IconButton, joinClasses } from '../ui';
import { channelVoiceStates, voiceStateStore } from '../voice/voiceStateStore';
import { CallStage } from '../voiceui/VoiceChannelView';
import { VoiceAvatar } from '../voiceui/VoiceBits';
import { callDuration, callPaneStore, callStore, clampPaneHeight, incomingCalls, setCallPaneHeight } from './callStore';
import { acceptCall, declineIncomingCall, joinCall, ringUsers } from './feature';
import css from './calls.module.css';

const useMe = () => appStore((s) => s.me?.id ?? null);
const useName = (userId: Id) => appStore((s) => displayNameOf(s.users[userId], null));
const useInCall = (channelId: Id) => voiceStateStore((s) => s.status !== 'idle' && s.channelId === channelId);

/** A round accept or decline button of the call screens. */
function RoundCallButton({
  kind,
  label,
  icon: Icon,
  onClick,
}: {
  kind: 'accept' | 'decline';
  label: string;
  icon: LucideIcon;
  onClick: () => void;
}) {
  return (
    <button type="button" className={joinClasses(css.round, css[kind])} aria-label={label} onClick={onClick}>
      <Icon size={20} aria-hidden="true" />
    </button>
  );
}

export function CallButtons({ channel }: { channel: Channel }) {
  return (
    <>
      <IconButton label="Start voice call" onClick={() => void joinCall(channel.id)}>
        <Phone size={18} aria-hidden="true" />
      </IconButton>
      <IconButton label="Start video call" onClick={() => void joinCall(channel.id, true)}>
        <Video size={18} aria-hidden="true" />
      </IconButton>
    </>
  );
}

function RingTile({ userId, ringing, canRing, channelId }: { userId: Id; ringing: boolean; canRing: boolean; channelId: Id }) {
  const name = useName(userId);
  return (
    <div className={css.ringTile} role="group" aria-label={name} data-ring-user-id={userId}>
      <VoiceAvatar userId={userId} size={64} ring={false} />
      <span className={css.ringName}>{name}</span>
      {ringing ? (
        <span className={css.ringing}>
          <Bell size={14} aria-hidden="true" /> Ringing…
        </span>
      ) : canRing ? (
        <button type="button" className={css.ringButton} onClick={() => void ringUsers(channelId, [userId])}>
          Ring
        </button>
      ) : null}
    </div>
  );
}

export function DmCallPanel({ channel }: { channel: Channel }) {
  const me = useMe();
  const call = callStore((s) => s.byChannel[channel.id]);
  const inCall = useInCall(channel.id);
  const members = voiceStateStore(useShallow((s) => channelVoiceStates(s, channel.id).map((v) => v.userId)));
  const tall = voiceStateStore((s) => inCall && (s.streams.length > 0 || Object.values(s.cameras).some(Boolean)));
  const { expanded, height } = callPaneStore();
  const [dragHeight, setDragHeight] = useState<number | null>(null);
  if (!call && members.length === 0 && !inCall) return null;
  const recipients = (channel.recipientIds ?? []).filter((u) => u !== me && !members.includes(u));
  const ringTiles = call
    ? recipients.map((u) => (
        <RingTile key={u} userId={u} ringing={call.ringing.includes(u)} canRing={inCall} channelId={channel.id} />
      ))
    : null;
  const isExpanded = expanded && inCall;
  const shown = dragHeight ?? height;
  return (
    <section
      className={joinClasses(css.panel, tall && css.tall, isExpanded && css.expanded)}
      aria-label="Call"
      style={inCall && !isExpanded && shown ? { height: shown } : undefined}
    >
      {inCall ? (
        <>
          <CallStage channelId={channel.id} extraTiles={ringTiles} />
          <button
            type="button"
            className={css.expand}
            data-tip={isExpanded ? 'Show chat' : 'Expand call'}
            data-tip-side="left"
            onClick={() => callPaneStore.setState({ expanded: !expanded })}
          >
            {isExpanded ? 'Show chat' : 'Expand call'}
          </button>
          {isExpanded ? null : <ResizeHandle onLive={setDragHeight} />}
        </>
      ) : (
        <CallPreview channelId={channel.id} members={members} ringsMe={!!me && !!call?.ringing.includes(me)} />
      )}
    </section>
  );
}

function ResizeHandle({ onLive }: { onLive: (px: number | null) => void }) {
  const start = useRef<{ y: number; h: number } | null>(null);
  const last = useRef<number | null>(null);
  const down = (e: PointerEvent<HTMLDivElement>) => {
    const panel = e.currentTarget.parentElement!;
    start.current = { y: e.clientY, h: panel.getBoundingClientRect().height };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.style.cursor = 'row-resize';
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const s = start.current;
    if (!s) return;
    last.current = clampPaneHeight(s.h + e.clientY - s.y, window.innerHeight);
    onLive(last.current);
  };
  const up = () => {
    if (!start.current) return;
    start.current = null;
    document.body.style.cursor = '';
    if (last.current !== null) setCallPaneHeight(last.current);
    last.current = null;
    onLive(null);
  };
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize call"
      data-tip="Drag to resize · double-click to reset"
      className={css.resize}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onDoubleClick={() => setCallPaneHeight(null)}
    />
  );
}

function CallPreview({ channelId, members, ringsMe }: { channelId: Id; members: Id[]; ringsMe: boolean }) {
  const text = ringsMe ? 'Incoming call' : members.length ? 'Call in progress' : 'Calling…';
  return (
    <div className={css.preview}>
      <div className={css.previewFaces}>
        {members.map((u) => (
          <VoiceAvatar key={u} userId={u} size={64} />
        ))}
      </div>
      <p className={css.previewText}>{text}</p>
      <div className={css.previewButtons}>
        <RoundCallButton kind="accept" label="Join call" icon={Phone} onClick={() => void acceptCall(channelId)} />
        <RoundCallButton kind="accept" label="Join with video" icon={Video} onClick={() => void acceptCall(channelId, true)} />
        {ringsMe ? (
          <RoundCallButton kind="decline" label="Decline" icon={PhoneOff} onClick={() => void declineIncomingCall(channelId)} />
        ) : null}
      </div>
    </div>
  );
}

/** The first call that rings me (not the one I am in) as a card. */
export function IncomingCallLayer() {
  const me = useMe();
  const mine = voiceStateStore((s) => (s.status === 'idle' ? null : s.channelId));
  const first = callStore((s) => incomingCalls(s.byChannel, me, mine)[0]);
  if (!first) return null;
  return <IncomingCallCard key={first.messageId} channelId={first.channelId} callerId={first.startedBy} inOtherCall={!!mine} />;
}

/**
 * A ringing card takes the keyboard, so its buttons are a Tab or two away
 * rather than last on the page; the card itself, not a button, holds it, so a
 * key pressed just as the call arrives neither answers nor declines it.
 * Someone typing keeps the text field: taking it would drop the keys that are
 * not characters (Backspace, Enter to send, an input method's composition).
 * When the card goes, a keyboard it held goes back where it was, or on to the
 * composer when that is gone.
 */
function useFocusWhileRinging(ref: RefObject<HTMLDivElement | null>): void {
  useLayoutEffect(() => {
    const card = ref.current;
    if (!card || isTypingTarget(document.activeElement)) return;
    const giveBack = rememberFocus({ layer: () => card, fromPage: true });
    card.focus({ preventScroll: true });
    return () => giveBack();
  }, [ref]);
}

function IncomingCallCard({ channelId, callerId, inOtherCall }: { channelId: Id; callerId: Id; inOtherCall: boolean }) {
  const name = useName(callerId);
  const group = appStore((s) => {
    const c = s.channels[channelId];
    return c?.type === 'group_dm' ? groupName(s, c) : null;
  });
  const line = `${group ? `Group call · ${isolatedName(group)}` : 'Incoming call'}${inOtherCall ? ' · you’ll leave your current call' : ''}`;
  const ref = useRef<HTMLDivElement>(null);
  useFocusWhileRinging(ref);
  return (
    <div ref={ref} className={css.card} role="alertdialog" aria-label={`Incoming call from ${name}`} tabIndex={-1}>
      <button type="button" className={css.cardMain} onClick={() => layoutActions.go({ kind: 'dm', channelId })}>
        <span className={css.pulse}>
          <VoiceAvatar userId={callerId} size={56} ring={false} />
        </span>
        <span className={css.cardText}>
          <b>{name}</b>
          <span>{line}</span>
        </span>
      </button>
      <div className={css.cardButtons}>
        <RoundCallButton kind="decline" label="Decline" icon={PhoneOff} onClick={() => void declineIncomingCall(channelId)} />
        <RoundCallButton kind="accept" label="Accept with video" icon={Video} onClick={() => void acceptCall(channelId, true)} />
        <RoundCallButton kind="accept" label="Accept" icon={Phone} onClick={() => void acceptCall(channelId)} />
      </div>
    </div>
  );
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

/** A call in the conversation's history: live with a clock and "Join call", missed, unanswered, or its length. */
export function CallMessageRow({ message }: { message: Message; grouped: boolean }) {
  const me = useMe();
  const author = appStore((s) => isolatedName(displayNameOf(s.users[message.authorId], null)));
  const inThisCall = useInCall(message.channelId);
  const call = message.call!;
  const live = !call.endedAt;
  const now = useNow(live);
  const mine = message.authorId === me;
  const who = mine ? 'You' : author;
  const started = Date.parse(message.createdAt);
  let text: string;
  let kind: 'live' | 'missed' | 'plain' = 'plain';
  if (live) {
    text = `${who} started a call · ${callDuration(now - started, 'clock')}`;
    kind = 'live';
  } else if (call.participantIds.length <= 1) {
    text = mine ? 'You called — no answer' : `You missed a call from ${author}`;
    if (!mine) kind = 'missed';
  } else text = `${who} started a call that lasted ${callDuration(Date.parse(call.endedAt!) - started, 'words')}`;
  const Icon = kind === 'missed' ? PhoneMissed : kind === 'live' ? PhoneIncoming : Phone;
  return (
    <div className={joinClasses(css.callRow, css[kind])} data-call-message={message.id}>
      <Icon size={16} aria-hidden="true" />
      <span className={css.callText}>{text}</span>
      {live && !inThisCall ? (
        <button type="button" className={css.ringButton} onClick={() => void acceptCall(message.channelId)}>
          Join call
        </button>
      ) : null}
      <time className={css.callTime} dateTime={message.createdAt} data-tip={formatLongDateTime(message.createdAt)}>
        {formatTime(message.createdAt)}
      </time>
    </div>
  );
}
