// The floating call picture shown while the user looks elsewhere: the watched
// share or up to four cameras, with the main call controls. It can be dragged
// anywhere and snaps to the nearest corner on release (kept across restarts).
import { ArrowUpLeft, EyeOff } from 'lucide-react';
import { useRef, useState, type PointerEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { layoutActions, layoutStore } from '../navigation';
import { TOASTS_ABOVE } from '../overlays/toast';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { joinClasses } from '../ui';
import { loadVoiceEngine } from '../voice/feature';
import { speakingStore, voiceStateStore, type VoiceStateData } from '../voice/voiceStateStore';
import { DeafenButton, DisconnectButton, MuteButton } from './Controls';
import { useMyId, useVoiceName } from './hooks';
import { miniContent, nearestCorner, readCorner, saveCorner, type Corner } from './miniPlayer';
import { StreamVideo } from './StreamViews';
import { CameraVideo } from './VoiceChannelView';
import { LiveBadge } from './VoiceBits';
import css from './miniPlayer.module.css';

/** Opens a call's channel: a Space channel in its Space, a conversation in the direct-message view. */
export function showChannel(channelId: Id | null): void {
  const c = channelId ? appStore.getState().channels[channelId] : undefined;
  if (!c) return;
  if (c.spaceId) layoutActions.openChannel(c.spaceId, c.id);
  else layoutActions.go({ kind: 'dm', channelId: c.id });
}

const DRAG_THRESHOLD_PX = 4;

export default function CallMiniPlayer() {
  const me = useMyId();
  const callChannel = voiceStateStore((s) => (s.status !== 'idle' ? s.channelId : null));
  const inView = layoutStore((s) => s.view.channelId === callChannel);
  const settingsOpen = layoutStore((s) => s.modal?.kind === 'settings');
  const shown = useShallow((s: VoiceStateData) => {
    const c = miniContent(s, speakingStore.getState().speaking, me);
    return c?.kind === 'share' ? ['share', c.userId] : c ? ['cameras', ...c.userIds] : [];
  });
  const content = voiceStateStore(shown);
  // Speakers' cameras come first: a flip draws the player again only when it changes who is shown.
  speakingStore(() => shown(voiceStateStore.getState()));
  const [corner, setCorner] = useState<Corner>(readCorner);
  const [drag, setDrag] = useState<{ x: number; y: number } | null>(null);
  const start = useRef<{ px: number; py: number; left: number; top: number; moved: boolean } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const channelName = appStore((s) => (callChannel ? s.channels[callChannel]?.name : undefined));
  const shareUser = content[0] === 'share' ? content[1] : null;
  const streamerName = useVoiceName(shareUser ?? '', callChannel);
  if (!callChannel || inView || settingsOpen || content.length === 0) return null;

  const title = shareUser ? (shareUser === me ? 'Your stream' : streamerName) : (channelName ?? 'Call');
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if ((e.target as HTMLElement).closest('button') || !box.current) return;
    const r = box.current.getBoundingClientRect();
    start.current = { px: e.clientX, py: e.clientY, left: r.left, top: r.top, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const s = start.current;
    if (!s) return;
    const dx = e.clientX - s.px;
    const dy = e.clientY - s.py;
    if (!s.moved && Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
    s.moved = true;
    const r = box.current!.getBoundingClientRect();
    const x = Math.min(Math.max(0, s.left + dx), window.innerWidth - r.width);
    const y = Math.min(Math.max(0, s.top + dy), window.innerHeight - r.height);
    setDrag({ x, y });
  };
  const onPointerUp = () => {
    const s = start.current;
    start.current = null;
    if (!s?.moved || !box.current) return;
    const r = box.current.getBoundingClientRect();
    const next = nearestCorner(r.left + r.width / 2, r.top + r.height / 2, window.innerWidth, window.innerHeight);
    setCorner(next);
    saveCorner(next);
    setDrag(null);
  };

  return (
    <div
      ref={box}
      role="region"
      aria-label="Call picture-in-picture"
      data-corner={corner}
      // Resting in a bottom corner it is where toasts rise from: they go above it, not over its buttons.
      {...(!drag && corner.startsWith('b') ? { [TOASTS_ABOVE]: '' } : null)}
      className={joinClasses(css.player, !drag && css[corner])}
      style={drag ? { left: drag.x, top: drag.y } : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onDoubleClick={() => showChannel(callChannel)}
    >
      <div className={css.picture}>
        {shareUser ? (
          <StreamVideo userId={shareUser} />
        ) : (
          <div className={css.cameras} data-count={content.length - 1}>
            {content.slice(1).map((u) => (
              <CameraVideo key={u} userId={u} mirrored={u === me} />
            ))}
          </div>
        )}
        <div className={css.top}>
          {shareUser ? <LiveBadge /> : null}
          <span className={css.title}>{title}</span>
        </div>
      </div>
      <div className={css.controls}>
        <MuteButton />
        <DeafenButton />
        {shareUser && shareUser !== me ? (
          <button
            type="button"
            className={css.button}
            aria-label="Stop watching"
            data-tip="Stop watching"
            onClick={() => void loadVoiceEngine().then((v) => v.watch(shareUser, false))}
          >
            <EyeOff size={18} />
          </button>
        ) : null}
        <button
          type="button"
          className={css.button}
          aria-label="Back to the call"
          data-tip="Back to the call"
          onClick={() => showChannel(callChannel)}
        >
          <ArrowUpLeft size={18} />
        </button>
        <DisconnectButton />
      </div>
    </div>
  );
}
