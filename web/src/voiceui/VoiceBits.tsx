// Small pieces every voice screen uses: an avatar with its speaking ring, the
// muted / deafened icon of a voice state and the LIVE badge of a stream.
import { HeadphoneOff, MicOff } from 'lucide-react';
import { memo } from 'react';
import { appStore } from '../stores';
import type { Id, VoiceState } from '../stores/records';
import { Avatar, joinClasses } from '../ui';
import { voiceStateStore } from '../voice/voiceStateStore';
import { useVoiceName } from './hooks';
import { voiceUserIcon } from './logic';
import css from './voiceui.module.css';

export const VoiceAvatar = memo(function VoiceAvatar({
  userId,
  size,
  speaking,
  ring = true,
}: {
  userId: Id;
  size: number;
  speaking?: boolean;
  ring?: boolean;
}) {
  const user = appStore((s) => s.users[userId]);
  const name = useVoiceName(userId);
  const live = voiceStateStore((s) => !!s.speaking[userId]);
  const on = ring && (speaking ?? live);
  return (
    <span className={joinClasses(css.voiceAvatar, ring && css.ringed, on && css.speaking)} data-speaking={on ? '' : undefined}>
      <Avatar
        name={name}
        url={user?.avatarUrl}
        animatedUrl={user?.avatarAnimatedUrl}
        // Only a picture that moves needs the flag: the avatar is not drawn again on every flip.
        animate={on && Boolean(user?.avatarAnimatedUrl)}
        color={user?.avatarColor}
        size={size}
      />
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
