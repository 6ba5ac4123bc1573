// The voice parts of the channel sidebar: the drop zone around a voice
// channel's row, the participants under it, the call timer and the count.
import { useEffect, useState, type DragEvent, type ReactNode } from 'react';
import { useSpacePermission } from '../perm';
import { Permissions } from '../perm/bits';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { joinClasses } from '../ui';
import { voiceStateStore } from '../voice/voiceStateStore';
import { useChannelStates, useMyId, useVoiceName } from './hooks';
import { VOICE_USER_DRAG_TYPE, callStart, dropMoves, formatCallTime } from './logic';
import { moveVoiceUser } from './moveVoiceUser';
import { VoiceAvatar, VoiceUserIcons } from './VoiceBits';
import { showAtPointer } from './voiceUserMenuStore';
import css from './voiceui.module.css';

const carriesVoiceUser = (e: DragEvent) => e.dataTransfer.types.includes(VOICE_USER_DRAG_TYPE);

export function VoiceChannelDropZone({ channelId, children }: { channelId: Id; children: ReactNode }) {
  const spaceId = appStore((s) => s.channels[channelId]?.spaceId ?? null);
  const [over, setOver] = useState(false);
  const accept = (e: DragEvent) => {
    if (!carriesVoiceUser(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    setOver(true);
  };
  return (
    <div
      className={joinClasses(css.dropZone, over && css.dropOver)}
      data-voice-drop={channelId}
      data-over={over ? '' : undefined}
      onDragEnter={accept}
      onDragOver={accept}
      onDragLeave={(e) => {
        if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
        setOver(false);
      }}
      onDrop={(e) => {
        setOver(false);
        if (!carriesVoiceUser(e) || !spaceId) return;
        e.preventDefault();
        const userId = e.dataTransfer.getData(VOICE_USER_DRAG_TYPE);
        if (userId && dropMoves(userId, channelId, voiceStateStore.getState().states))
          void moveVoiceUser(spaceId, userId, { channelId });
      }}
    >
      {children}
    </div>
  );
}

export function VoiceParticipantList({ channelId }: { channelId: Id }) {
  const states = useChannelStates(channelId);
  const spaceId = appStore((s) => s.channels[channelId]?.spaceId ?? null);
  const canMove = useSpacePermission(spaceId, Permissions.MOVE_MEMBERS);
  const me = useMyId();
  if (states.length === 0) return null;
  return (
    <ul className={css.participants} aria-label="In voice">
      {states.map((s) => (
        <ParticipantRow key={s.userId} userId={s.userId} channelId={channelId} draggable={canMove || s.userId === me} />
      ))}
    </ul>
  );
}

function ParticipantRow({ userId, channelId, draggable }: { userId: Id; channelId: Id; draggable: boolean }) {
  const state = voiceStateStore((s) => s.states[userId]);
  const name = useVoiceName(userId, channelId);
  if (!state) return null;
  return (
    <li
      className={css.participant}
      data-user-id={userId}
      draggable={draggable}
      onDragStart={(e) => {
        e.stopPropagation();
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData(VOICE_USER_DRAG_TYPE, userId);
      }}
      onContextMenu={(e) => showAtPointer(userId, e)}
    >
      <VoiceAvatar userId={userId} size={22} />
      <span className={css.participantName}>{name}</span>
      <VoiceUserIcons state={state} size={13} />
    </li>
  );
}

export function CallTimer({ channelId }: { channelId: Id }) {
  const start = callStart(useChannelStates(channelId));
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (start === null) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [start]);
  if (start === null) return null;
  return (
    <span className={css.timer} data-tip="How long this call has been going">
      {formatCallTime(now - start)}
    </span>
  );
}

export function VoiceCount({ channelId }: { channelId: Id }) {
  const n = useChannelStates(channelId).length;
  if (n === 0) return null;
  return (
    <span className={css.count} aria-label={`${n} in voice`}>
      {n}
    </span>
  );
}
