// The share button and the popover that chooses resolution, frame rate and
// whether to share audio (in the shell, whose: the "Sound" row) before going live.
import { MonitorUp, MonitorX } from 'lucide-react';
import { useRef, useState } from 'react';
import { isNative } from '../native';
import { Popover, elementBox, type Box } from '../overlays';
import type { Id } from '../stores/records';
import { Button, RadioChips, Switch, joinClasses } from '../ui';
import { loadVoiceEngine } from '../voice/feature';
import { voiceSettingsActions, voiceSettingsStore, type StreamDefaults } from '../voice/voiceSettings';
import { voiceStateStore } from '../voice/voiceStateStore';
import { useCanStream } from './hooks';
import { initialShareChoice } from './shareSound';
import { ShareSoundRow } from './ShareSoundRow';
import css from './voiceui.module.css';

export const shareResolutions: readonly { value: StreamDefaults['height']; label: string }[] = [
  { value: 720, label: '720p' },
  { value: 1080, label: '1080p' },
  { value: 1440, label: '1440p' },
  { value: 0, label: 'Source' },
];
export const shareFrameRates: readonly StreamDefaults['fps'][] = [15, 30, 60];
const frameRateChips = shareFrameRates.map((fps) => ({ value: fps, label: `${fps} FPS` }));

export function shareHint(shell: boolean): string {
  return `60 FPS is best for games, 15–30 FPS keeps text sharp.${shell ? ' Pick an app to share only its sound.' : ' Audio is captured when you share an entire screen.'}`;
}

export function ShareButton({ channelId, size = 'normal' }: { channelId: Id | null; size?: 'normal' | 'large' }) {
  const sharing = voiceStateStore((s) => s.sharing);
  const allowed = useCanStream(channelId);
  const ref = useRef<HTMLButtonElement>(null);
  const [anchor, setAnchor] = useState<Box | null>(null);
  if (!allowed) return null;
  const label = sharing ? 'Stop streaming' : 'Share your screen';
  const icon = size === 'large' ? 22 : 18;
  return (
    <>
      <button
        ref={ref}
        type="button"
        aria-label={label}
        data-tip={label}
        data-look={sharing ? 'on' : 'plain'}
        className={joinClasses(css.control, size === 'large' && css.controlLarge, sharing && css.on)}
        onClick={() => {
          if (sharing) void loadVoiceEngine().then((v) => v.stopShare());
          else if (ref.current) setAnchor(elementBox(ref.current));
        }}
      >
        {sharing ? <MonitorX size={icon} /> : <MonitorUp size={icon} />}
      </button>
      {anchor ? <SharePopover anchor={anchor} onClose={() => setAnchor(null)} /> : null}
    </>
  );
}

export function SharePopover({ anchor, onClose }: { anchor: Box; onClose: () => void }) {
  const [choice, setChoice] = useState<StreamDefaults>(() => initialShareChoice(voiceSettingsStore.getState().stream, isNative));
  const set = (patch: Partial<StreamDefaults>) => setChoice((c) => ({ ...c, ...patch }));
  return (
    // Opened from the keyboard, the focus goes in (on "Go live") and back to the share button on close:
    // the popover sits at the end of the page, so Tab from the button reached other controls first.
    <Popover anchor={anchor} side="top" align="center" onClose={onClose} autoFocus>
      <div className={css.sharePopover} role="dialog" aria-label="Share your screen">
        <h3 className={css.shareTitle}>Share your screen</h3>
        <RadioChips
          label="Resolution"
          leading={<span className={css.shareLabel}>Resolution</span>}
          choices={shareResolutions}
          value={choice.height}
          onChange={(height) => set({ height })}
          className={css.shareGroup}
          chipClassName={css.chip}
          chosenClassName={css.chipOn}
        />
        <RadioChips
          label="Frame rate"
          leading={<span className={css.shareLabel}>Frame rate</span>}
          choices={frameRateChips}
          value={choice.fps}
          onChange={(fps) => set({ fps })}
          className={css.shareGroup}
          chipClassName={css.chip}
          chosenClassName={css.chipOn}
        />
        {isNative ? (
          <ShareSoundRow choice={choice} onChange={set} />
        ) : (
          <label className={css.shareGroup}>
            <span className={css.shareLabel}>Share audio</span>
            <Switch checked={choice.audio} label="Share audio" onChange={(on) => set({ audio: on })} />
          </label>
        )}
        <p className={css.shareHint}>{shareHint(isNative)}</p>
        <Button
          data-autofocus=""
          onClick={() => {
            voiceSettingsActions.set('stream', choice);
            onClose();
            void loadVoiceEngine().then((v) => v.startShare(choice));
          }}
        >
          Go live
        </Button>
      </div>
    </Popover>
  );
}
