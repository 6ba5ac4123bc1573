// A voice channel in the main area: its header, then the lobby while I am not
// in it, or the call stage with a tile per participant while I am.
import { AlertTriangle, Settings, Volume2 } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { layoutActions } from '../navigation';
import { catchFallenFocus } from '../overlays/focus';
import { TOASTS_ABOVE } from '../overlays/toast';
import { useChannelPermission } from '../perm';
import { Permissions } from '../perm/bits';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { Button, IconButton, joinClasses } from '../ui';
import { loadVoiceEngine, voiceFeature } from '../voice/feature';
import { voiceStateStore } from '../voice/voiceStateStore';
import { CameraButton, DeafenButton, DisconnectButton, MuteButton } from './Controls';
import { ShareButton } from './SharePopover';
import { nameIn, useChannelStates, useMyCallChannel, useMyId, useVoiceName } from './hooks';
import { lobbyLine, lobbyTitle, voiceCountText } from './logic';
import { VoiceAvatar, VoiceUserIcons } from './VoiceBits';
import { useSpeakingMark } from './speakingMarks';
import { showAtPointer } from './voiceUserMenuStore';
import { FocusedStream, StreamTile } from './StreamViews';
import streamCss from './stream.module.css';
import css from './voiceui.module.css';

export function VoiceChannelView({ channelId }: { channelId: Id }) {
  const name = appStore((s) => s.channels[channelId]?.name ?? '');
  const count = useChannelStates(channelId).length;
  const inHere = useMyCallChannel() === channelId;
  const ref = useRef<HTMLElement>(null);
  const join = useJoinKeepingFocus(ref, inHere);
  return (
    <section ref={ref} className={css.view} aria-label={name}>
      <header className={css.viewHeader}>
        <Volume2 size={20} aria-hidden="true" />
        <h1 className={css.viewTitle}>{name}</h1>
        <span className={css.viewCount}>{voiceCountText(count)}</span>
        <IconButton label="Voice settings" onClick={() => layoutActions.setModal({ kind: 'settings', section: 'voice' })}>
          <Settings size={18} />
        </IconButton>
      </header>
      {inHere ? <CallStage channelId={channelId} /> : <VoiceLobby channelId={channelId} onJoin={join} />}
    </section>
  );
}

type Join = (button: HTMLButtonElement, channelId: Id) => Promise<void>;

function VoiceLobby({ channelId, onJoin }: { channelId: Id; onJoin: Join }) {
  const states = useChannelStates(channelId);
  const canConnect = useChannelPermission(channelId, Permissions.CONNECT);
  const myChannel = useMyCallChannel();
  const names = states.map((s) => nameIn(s.userId, channelId));
  return (
    <div className={css.lobby}>
      <div className={css.lobbyFaces}>
        {states.slice(0, 6).map((s) => (
          <VoiceAvatar key={s.userId} userId={s.userId} size={48} ring={false} />
        ))}
      </div>
      <h2 className={css.lobbyTitle}>{lobbyTitle(names)}</h2>
      <p className={css.lobbyLine}>{lobbyLine(canConnect, states.length > 0)}</p>
      {canConnect ? (
        <Button size="lg" data-voice-join="" onClick={(e) => void onJoin(e.currentTarget, channelId)}>
          {myChannel && myChannel !== channelId ? 'Switch to this channel' : 'Join voice'}
        </Button>
      ) : null}
    </div>
  );
}

/** The first control of what the view shows: the call's, or "Join voice". */
const FIRST_CONTROL = '[data-call-controls] button, [data-voice-join]';

/**
 * Joining puts the call stage in the lobby's place, taking the pressed button
 * away, and a join that fails once the stage is drawn brings the lobby back.
 * A keyboard would then start again from the top of the page: while a join
 * made from the keyboard runs, it goes on from the first control of whichever
 * is drawn, in the commit that draws it. A press of the pointer leaves the
 * focus be.
 */
function useJoinKeepingFocus(view: RefObject<HTMLElement | null>, inHere: boolean): Join {
  const keyboardJoins = useRef(0);
  useLayoutEffect(() => {
    if (keyboardJoins.current > 0) catchFallenFocus(() => view.current?.querySelector<HTMLElement>(FIRST_CONTROL) ?? null);
  }, [inHere, view]);
  return useCallback(async (button, channelId) => {
    const byKeyboard = document.activeElement === button && button.matches(':focus-visible');
    if (byKeyboard) keyboardJoins.current++;
    try {
      await voiceFeature.join(channelId);
    } finally {
      if (byKeyboard) keyboardJoins.current--;
    }
  }, []);
}

/**
 * The call: banners, a tile per share and then per participant by join time (then any
 * extra tiles), the focused share above a strip of the tiles when one is focused, and the
 * large controls.
 */
export function CallStage({ channelId, extraTiles }: { channelId: Id; extraTiles?: ReactNode }) {
  const states = useChannelStates(channelId);
  const micError = voiceStateStore((s) => s.micError);
  const reconnecting = voiceStateStore((s) => s.status === 'reconnecting');
  const streamers = voiceStateStore(useShallow((s) => s.streams.map((x) => x.userId)));
  const focused = voiceStateStore((s) => (s.focused && s.streams.some((x) => x.userId === s.focused) ? s.focused : null));
  const tiles = (
    <>
      {streamers.map((u) => (
        <StreamTile key={`stream-${u}`} userId={u} channelId={channelId} />
      ))}
      {states.map((s) => (
        <ParticipantTile key={s.userId} userId={s.userId} channelId={channelId} />
      ))}
      {extraTiles}
    </>
  );
  return (
    <div className={css.stage}>
      {micError ? (
        <div className={css.banner} role="status">
          <AlertTriangle size={16} aria-hidden="true" />
          {micError}
        </div>
      ) : null}
      {reconnecting ? (
        <div className={css.banner} role="status">
          Connection hiccup — reconnecting…
        </div>
      ) : null}
      {focused ? (
        <>
          <FocusedStream userId={focused} channelId={channelId} />
          <div className={streamCss.strip}>{tiles}</div>
        </>
      ) : (
        <div className={css.grid} data-count={states.length + streamers.length}>
          {tiles}
        </div>
      )}
      <div className={css.controls} data-call-controls="" {...{ [TOASTS_ABOVE]: '' }}>
        <MuteButton size="large" />
        <DeafenButton size="large" />
        <CameraButton channelId={channelId} size="large" />
        <ShareButton channelId={channelId} size="large" />
        <DisconnectButton size="large" />
      </div>
    </div>
  );
}

const ParticipantTile = memo(function ParticipantTile({ userId, channelId }: { userId: Id; channelId: Id }) {
  const present = voiceStateStore((s) => !!s.states[userId]);
  const name = useVoiceName(userId, channelId);
  // A speaking flip does not render the tile: speakingMarks sets the tile's `data-speaking`,
  // which shows its ring.
  const mark = useSpeakingMark<HTMLDivElement>(userId);
  if (!present) return null;
  return (
    <div
      ref={mark}
      className={css.tile}
      role="group"
      aria-label={`${name}'s profile`}
      data-user-id={userId}
      onContextMenu={(e: MouseEvent) => showAtPointer(userId, e)}
    >
      <TilePicture userId={userId} />
      {/* Over the tile, so it also shows on a camera's picture. */}
      <span className={css.tileRing} aria-hidden="true" />
      <TileNameRow userId={userId} name={name} />
    </div>
  );
});

const TilePicture = memo(function TilePicture({ userId }: { userId: Id }) {
  const camera = voiceStateStore((s) => !!s.cameras[userId]);
  const mine = useMyId() === userId;
  return camera ? <CameraVideo userId={userId} mirrored={mine} /> : <VoiceAvatar userId={userId} size={72} />;
});

const TileNameRow = memo(function TileNameRow({ userId, name }: { userId: Id; name: string }) {
  const state = voiceStateStore((s) => s.states[userId]);
  if (!state) return null;
  return (
    <div className={css.tileName}>
      <span className={css.tileNameText}>{name}</span>
      <VoiceUserIcons state={state} size={14} />
    </div>
  );
});

/** A user's camera in a muted inline video; my own is mirrored. */
export function CameraVideo({ userId, mirrored }: { userId: Id; mirrored: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let detach: (() => void) | null = null;
    let gone = false;
    void loadVoiceEngine().then((v) => {
      if (!gone) detach = v.attachCamera(userId, el);
    });
    return () => {
      gone = true;
      detach?.();
    };
  }, [userId]);
  return (
    <video
      ref={ref}
      className={joinClasses(css.camera, mirrored && css.mirrored)}
      data-camera-of={userId}
      muted
      autoPlay
      playsInline
    />
  );
}
