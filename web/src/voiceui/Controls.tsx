// The call's control buttons, each in a normal and a large form (the large
// one on the call stage).
import { Headphones, HeadphoneOff, Mic, MicOff, PhoneOff, Video, VideoOff } from 'lucide-react';
import type { MouseEvent, ReactNode } from 'react';
import { catchFallenFocus } from '../overlays/focus';
import type { Id } from '../stores/records';
import { joinClasses } from '../ui';
import { voiceFeature } from '../voice/feature';
import { voiceStateStore } from '../voice/voiceStateStore';
import { useCanStream, useMyId } from './hooks';
import { muteLabel } from './logic';
import css from './voiceui.module.css';

type Size = 'normal' | 'large';

function ControlButton({
  label,
  tip,
  look,
  size,
  pressed,
  danger,
  onClick,
  children,
}: {
  label: string;
  tip?: string;
  look: 'on' | 'off' | 'plain';
  size: Size;
  pressed?: boolean;
  danger?: boolean;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      data-tip={tip ?? label}
      aria-pressed={pressed}
      data-look={look}
      className={joinClasses(css.control, size === 'large' && css.controlLarge, css[look], danger && css.controlDanger)}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

export function MuteButton({ size = 'normal' }: { size?: Size }) {
  const me = useMyId();
  const selfMute = voiceStateStore((s) => s.selfMute);
  const selfDeaf = voiceStateStore((s) => s.selfDeaf);
  const serverMute = voiceStateStore((s) => (me ? !!s.states[me]?.serverMute : false));
  const ptt = voiceStateStore((s) => s.pttActive);
  const label = muteLabel(serverMute, selfMute, selfDeaf);
  const off = selfMute || selfDeaf || serverMute;
  return (
    <ControlButton
      label={label}
      tip={`${label} (Ctrl Shift M)`}
      look={off ? 'off' : ptt ? 'on' : 'plain'}
      size={size}
      pressed={off}
      onClick={() => void voiceFeature.toggleMute?.()}
    >
      {off ? <MicOff size={size === 'large' ? 22 : 18} /> : <Mic size={size === 'large' ? 22 : 18} />}
    </ControlButton>
  );
}

export function DeafenButton({ size = 'normal' }: { size?: Size }) {
  const deaf = voiceStateStore((s) => s.selfDeaf);
  const label = deaf ? 'Undeafen' : 'Deafen';
  return (
    <ControlButton
      label={label}
      tip={`${label} (Ctrl Shift H)`}
      look={deaf ? 'off' : 'plain'}
      size={size}
      pressed={deaf}
      onClick={() => void voiceFeature.toggleDeafen?.()}
    >
      {deaf ? <HeadphoneOff size={size === 'large' ? 22 : 18} /> : <Headphones size={size === 'large' ? 22 : 18} />}
    </ControlButton>
  );
}

/** Shown only with STREAM in the call's channel. */
export function CameraButton({ channelId, size = 'normal' }: { channelId: Id | null; size?: Size }) {
  const on = voiceStateStore((s) => s.cameraOn);
  const allowed = useCanStream(channelId);
  if (!allowed) return null;
  return (
    <ControlButton
      label={on ? 'Turn off camera' : 'Turn on camera'}
      look={on ? 'on' : 'plain'}
      size={size}
      onClick={() => void voiceFeature.toggleCamera?.()}
    >
      {on ? <Video size={size === 'large' ? 22 : 18} /> : <VideoOff size={size === 'large' ? 22 : 18} />}
    </ControlButton>
  );
}

/**
 * Leaving takes the pressed button away with the call's controls. A keyboard
 * would then start again from the top of the page: it goes on from the
 * voice channel's "Join voice" when the view shows one, else from the composer.
 */
async function leaveKeepingFocus(button: HTMLButtonElement): Promise<void> {
  const hadFocus = document.activeElement === button;
  await voiceFeature.leave?.();
  if (!hadFocus) return;
  setTimeout(() => catchFallenFocus(() => document.querySelector<HTMLElement>('[data-voice-join]')));
}

export function DisconnectButton({ size = 'normal' }: { size?: Size }) {
  return (
    <ControlButton label="Disconnect" look="plain" danger size={size} onClick={(e) => void leaveKeepingFocus(e.currentTarget)}>
      <PhoneOff size={size === 'large' ? 22 : 18} />
    </ControlButton>
  );
}
