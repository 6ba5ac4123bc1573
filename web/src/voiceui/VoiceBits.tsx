// Small pieces every voice screen uses: an avatar with its speaking ring, the
// muted / deafened icon of a voice state and the LIVE badge of a stream.
import { HeadphoneOff, MicOff } from 'lucide-react';
import { memo, useSyncExternalStore } from 'react';
import { appStore } from '../stores';
import type { Id, VoiceState } from '../stores/records';
import { Avatar, joinClasses } from '../ui';
import { speakingStore } from '../voice/voiceStateStore';
import { useVoiceName } from './hooks';
import { useSpeakingMark } from './speakingMarks';
import { voiceUserIcon } from './logic';
import css from './voiceui.module.css';

const noSubscription = () => () => {};

export const VoiceAvatar = memo(function VoiceAvatar({
  userId,
  size,
  ring = true,
}: {
  userId: Id;
  size: number;
  ring?: boolean;
}) {
  const user = appStore((s) => s.users[userId]);
  const name = useVoiceName(userId);
  // The ring follows the speaking flag outside React (speakingMarks): a flip renders nothing here,
  // but a picture that moves plays only while its person speaks, so that avatar alone renders.
  // Only such an avatar listens to the flags: the others' selectors would run on every flip.
  const mark = useSpeakingMark<HTMLSpanElement>(userId, ring);
  const animated = ring && Boolean(user?.avatarAnimatedUrl);
  const animate = useSyncExternalStore(animated ? speakingStore.subscribe : noSubscription, () =>
    animated ? !!speakingStore.getState().speaking[userId] : false,
  );
  return (
    <span ref={mark} className={joinClasses(css.voiceAvatar, ring && css.ringed)}>
      <Avatar
        name={name}
        url={user?.avatarUrl}
        animatedUrl={user?.avatarAnimatedUrl}
        animate={animate}
        color={user?.avatarColor}
        size={size}
      />
      {ring ? <span className={css.avatarRing} aria-hidden="true" /> : null}
    </span>
  );
});

/** The red LIVE badge of someone streaming (voice rows, stream tiles, the mini player). */
export function LiveBadge() {
  return <span className={css.live}>LIVE</span>;
}

export function VoiceUserIcons({ state, size }: { state: VoiceState; size: number }) {
  const icon = voiceUserIcon(state);
  return (
    <span className={css.userIcons}>
      {state.streaming ? <LiveBadge /> : null}
      {icon ? (
        <span
          role="img"
          aria-label={icon.label}
          data-tip={icon.label}
          className={joinClasses(css.stateIcon, icon.server && css.serverIcon)}
        >
          {icon.kind === 'deafened' ? <HeadphoneOff size={size} /> : <MicOff size={size} />}
        </span>
      ) : null}
    </span>
  );
}
