// Screen shares on the call stage: a tile per share (watch on click), the
// focused share with its bar (quality, sound, stop watching, full screen),
// the viewers button and list, the reaction bar and the floating reactions.
import { Check, Eye, Maximize, Minimize, Volume2, VolumeX } from 'lucide-react';
import { memo, useEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { Popover, elementBox, type Box } from '../overlays';
import type { Id } from '../stores/records';
import { joinClasses } from '../ui';
import { loadVoiceEngine } from '../voice/feature';
import { voiceSettingsActions, voiceSettingsStore } from '../voice/voiceSettings';
import { STREAM_QUALITIES, voiceStateStore, type StreamQuality } from '../voice/voiceStateStore';
import { nameIn, useMyId, useVoiceName } from './hooks';
import {
  freshReport,
  reactionPlacement,
  reportLine,
  streamQualityHints,
  streamQualityLabels,
  streamReactions,
  streamStatsText,
  streamViewers,
  viewerHealth,
  viewerHealthLabels,
  viewersTooltip,
} from './streamLogic';
import { LiveBadge, VoiceAvatar } from './VoiceBits';
import { showAtPointer } from './voiceUserMenuStore';
import css from './stream.module.css';

type VideoWithFrames = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: () => void) => number;
  cancelVideoFrameCallback?: (h: number) => void;
};

/** A user's share bound to a muted inline video; with `onStats`, "<w>×<h> · <fps> fps" about once a second. */
export function StreamVideo({ userId, onStats }: { userId: Id; onStats?: (text: string) => void }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current as VideoWithFrames | null;
    if (!el) return;
    let detach: (() => void) | null = null;
    let gone = false;
    void loadVoiceEngine().then((v) => {
      if (!gone) detach = v.attachStream(userId, el);
    });
    let handle = 0;
    if (onStats && el.requestVideoFrameCallback) {
      let frames = 0;
      let since = performance.now();
      const tick = () => {
        frames++;
        const now = performance.now();
        if (now - since >= 1000) {
          onStats(streamStatsText(el.videoWidth, el.videoHeight, frames, now - since));
          frames = 0;
          since = now;
        }
        handle = el.requestVideoFrameCallback!(tick);
      };
      handle = el.requestVideoFrameCallback(tick);
    }
    return () => {
      gone = true;
      if (handle) el.cancelVideoFrameCallback?.(handle);
      detach?.();
    };
  }, [userId, onStats]);
  return <video ref={ref} className={css.video} data-stream-of={userId} muted autoPlay playsInline />;
}

const engine = (run: (v: Awaited<ReturnType<typeof loadVoiceEngine>>) => void) => void loadVoiceEngine().then(run);

export const StreamTile = memo(function StreamTile({ userId, channelId }: { userId: Id; channelId: Id }) {
  const mine = useMyId() === userId;
  const watched = voiceStateStore((s) => !!s.watching[userId]);
  const focused = voiceStateStore((s) => s.focused === userId);
  const name = useVoiceName(userId, channelId);
  const live = (watched || mine) && !focused;
  return (
    <div
      className={joinClasses(css.tile, focused && css.tileFocused)}
      role="group"
      aria-label={`${name}'s stream`}
      data-stream-user-id={userId}
      onClick={() =>
        engine((v) => {
          if (mine) voiceStateStore.setState({ focused: userId });
          else v.watch(userId, true);
        })
      }
      onContextMenu={(e: MouseEvent) => showAtPointer(userId, e)}
    >
      {live ? (
        <StreamVideo userId={userId} />
      ) : (
        <div className={css.prompt}>
          <Eye size={22} aria-hidden="true" />
          <span>{focused ? 'Watching' : 'Watch stream'}</span>
        </div>
      )}
      <div className={css.topRow}>
        <LiveBadge />
        <ViewersButton streamerId={userId} compact />
      </div>
      <ReactionLayer streamerId={userId} small />
      <div className={css.name}>{name}</div>
    </div>
  );
});

export function FocusedStream({ userId, channelId }: { userId: Id; channelId: Id }) {
  const mine = useMyId() === userId;
  const name = useVoiceName(userId, channelId);
  const hasAudio = voiceStateStore((s) => !!s.streams.find((x) => x.userId === userId)?.hasAudio);
  const volume = voiceSettingsStore((s) => s.streamVolumes[userId] ?? 1);
  const [stats, setStats] = useState('');
  const [full, setFull] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const on = () => setFull(document.fullscreenElement === box.current);
    document.addEventListener('fullscreenchange', on);
    return () => document.removeEventListener('fullscreenchange', on);
  }, []);
  const toggleFull = () => {
    if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
    else void box.current?.requestFullscreen().catch(() => {});
  };
  return (
    <div ref={box} className={css.focused} role="region" aria-label={`${name}'s stream`} onDoubleClick={toggleFull}>
      <div className={css.focusedVideo}>
        <StreamVideo userId={userId} onStats={setStats} />
        <div className={css.topRow}>
          <LiveBadge />
          <ViewersButton streamerId={userId} />
        </div>
        <ReactionLayer streamerId={userId} />
      </div>
      {mine ? null : <ReactionBar streamerId={userId} />}
      <div className={css.bar}>
        <span className={css.barName}>{mine ? 'Your stream' : name}</span>
        <span className={css.stats} data-stream-stats="">
          {stats}
        </span>
        <span className={css.grow} />
        {!mine && hasAudio ? (
          <>
            <button
              type="button"
              className={css.barButton}
              aria-label={volume === 0 ? 'Unmute stream' : 'Mute stream'}
              data-tip={volume === 0 ? 'Unmute stream' : 'Mute stream'}
              onClick={() => voiceSettingsActions.setStreamVolume(userId, volume === 0 ? 1 : 0)}
            >
              {volume === 0 ? <VolumeX size={18} /> : <Volume2 size={18} />}
            </button>
            <input
              type="range"
              aria-label="Stream volume"
              min={0}
              max={1}
              step={0.01}
              value={volume}
              onChange={(e) => voiceSettingsActions.setStreamVolume(userId, Number(e.target.value))}
            />
          </>
        ) : null}
        {mine ? (
          <button type="button" className={css.barText} onClick={() => voiceStateStore.setState({ focused: null })}>
            Hide preview
          </button>
        ) : (
          <>
            <StreamQualityPicker streamerId={userId} />
            <button type="button" className={css.barText} onClick={() => engine((v) => v.watch(userId, false))}>
              Stop watching
            </button>
          </>
        )}
        <button
          type="button"
          className={css.barButton}
          aria-label={full ? 'Exit full screen' : 'Full screen'}
          data-tip={full ? 'Exit full screen' : 'Full screen'}
          onClick={toggleFull}
        >
          {full ? <Minimize size={18} /> : <Maximize size={18} />}
        </button>
      </div>
    </div>
  );
}

function useViewers(streamerId: Id): Id[] {
  return voiceStateStore(useShallow((s) => streamViewers(Object.values(s.states), streamerId).map((v) => v.userId)));
}

export function ViewersButton({ streamerId, compact = false }: { streamerId: Id; compact?: boolean }) {
  const viewers = useViewers(streamerId);
  const channelId = voiceStateStore((s) => s.states[streamerId]?.channelId ?? null);
  const [anchor, setAnchor] = useState<Box | null>(null);
  if (viewers.length === 0) return null;
  const names = viewers.map((u) => nameIn(u, channelId));
  return (
    <>
      <button
        type="button"
        className={css.viewers}
        aria-label={`${viewers.length} watching`}
        data-tip={viewersTooltip(names)}
        onClick={(e) => {
          e.stopPropagation();
          setAnchor(elementBox(e.currentTarget));
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        <Eye size={14} aria-hidden="true" />
        <span>{viewers.length}</span>
        {compact ? null : viewers.slice(0, 4).map((u) => <VoiceAvatar key={u} userId={u} size={20} ring={false} />)}
      </button>
      {anchor ? (
        <Popover anchor={anchor} side="bottom" align="end" onClose={() => setAnchor(null)}>
          <ViewerList streamerId={streamerId} viewers={viewers} channelId={channelId} />
        </Popover>
      ) : null}
    </>
  );
}

function ViewerList({ streamerId, viewers, channelId }: { streamerId: Id; viewers: Id[]; channelId: Id | null }) {
  const mine = useMyId() === streamerId;
  const reports = voiceStateStore((s) => s.viewerReports);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  return (
    <div className={css.viewerList} role="dialog" aria-label={`${viewers.length} watching`}>
      <h3 className={css.viewerHead}>{viewers.length} watching</h3>
      <ul>
        {viewers.map((u) => {
          const report = freshReport(reports[u], now);
          const health = viewerHealth(reports[u], now);
          return (
            <li key={u} className={css.viewerRow} data-viewer-id={u}>
              <VoiceAvatar userId={u} size={26} ring={false} />
              <span className={css.viewerName}>{nameIn(u, channelId)}</span>
              {mine ? (
                <>
                  <span className={css.viewerReport}>{report ? reportLine(report) : 'Waiting for stats…'}</span>
                  <span
                    className={joinClasses(css.health, css[`health_${health}`])}
                    role="img"
                    aria-label={`Connection ${viewerHealthLabels[health]}`}
                    data-tip={viewerHealthLabels[health]}
                  />
                </>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function StreamQualityPicker({ streamerId }: { streamerId: Id }) {
  const quality = voiceStateStore((s) => s.streamQuality[streamerId] ?? 'auto');
  const [anchor, setAnchor] = useState<Box | null>(null);
  const label = streamQualityLabels[quality];
  const choose = (q: StreamQuality) => {
    setAnchor(null);
    engine((v) => v.setStreamQuality(streamerId, q));
  };
  return (
    <>
      <button
        type="button"
        className={css.barText}
        aria-label={`Stream quality: ${label}`}
        data-tip="Stream quality"
        aria-haspopup="menu"
        onClick={(e) => setAnchor(elementBox(e.currentTarget))}
      >
        {label}
      </button>
      {anchor ? (
        <Popover anchor={anchor} side="top" align="end" onClose={() => setAnchor(null)}>
          <div role="menu" aria-label="Stream quality" className={css.qualityMenu}>
            {STREAM_QUALITIES.map((q) => (
              <button
                key={q}
                type="button"
                role="menuitemradio"
                aria-checked={q === quality}
                className={css.qualityItem}
                onClick={() => choose(q)}
              >
                <span className={css.qualityLabel}>{streamQualityLabels[q]}</span>
                <span className={css.qualityHint}>{streamQualityHints[q]}</span>
                {q === quality ? <Check size={16} aria-hidden="true" className={css.qualityCheck} /> : null}
              </button>
            ))}
          </div>
        </Popover>
      ) : null}
    </>
  );
}

export function ReactionBar({ streamerId }: { streamerId: Id }) {
  return (
    <div className={css.reactionBar} role="toolbar" aria-label="React to the stream">
      {streamReactions.map((emoji) => (
        <button
          key={emoji}
          type="button"
          className={joinClasses(css.reactionButton, emoji === 'GG' && css.textReaction)}
          aria-label={`React ${emoji}`}
          onClick={() => engine((v) => v.reactToStream(streamerId, emoji))}
        >
          {emoji}
        </button>
      ))}
    </div>
  );
}

export function ReactionLayer({ streamerId, small = false }: { streamerId: Id; small?: boolean }) {
  const reactions = voiceStateStore(useShallow((s) => s.reactions.filter((r) => r.streamerId === streamerId)));
  const channelId = voiceStateStore((s) => s.channelId);
  return (
    <div className={joinClasses(css.reactionLayer, small && css.reactionLayerSmall)} aria-hidden="true">
      {reactions.map((r) => {
        const p = reactionPlacement(r.id);
        return (
          <span
            key={r.id}
            className={css.floating}
            data-reaction={r.emoji}
            style={
              {
                left: `${p.leftPct}%`,
                '--sway': `${p.swayPx}px`,
                '--tilt': `${p.tiltDeg}deg`,
                animationDuration: `${p.durationMs}ms`,
              } as CSSProperties
            }
          >
            <span className={r.emoji === 'GG' ? css.textReaction : css.emoji}>{r.emoji}</span>
            {small ? null : <span className={css.reactor}>{nameIn(r.userId, channelId)}</span>}
          </span>
        );
      })}
    </div>
  );
}
