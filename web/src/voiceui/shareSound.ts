// The share popover's choice of sound in the desktop shell: nothing, all but
// Velko's own, or one program by its listed name.
import type { StreamDefaults } from '../voice/voiceSettings';

export type SoundSource = NonNullable<StreamDefaults['audioFrom']>;

export const allButVelkoTip = "Everything you hear, except your call — friends don't hear themselves back";
export const lookingForAppsText = 'Looking for apps playing sound…';
export const noAppsText = 'Start the game or app first to share just its sound.';

/** Where the popover's choice starts: the stored setting; in the shell, all but Velko when it names no source. */
export function initialShareChoice(stream: StreamDefaults, native: boolean): StreamDefaults {
  if (!native || stream.audioFrom) return { ...stream };
  return { ...stream, audioFrom: { kind: 'system' } };
}

/** Choosing a source also says whether the share has sound at all. */
export function chooseSound(source: SoundSource): Pick<StreamDefaults, 'audio' | 'audioFrom'> {
  return {
    audio: source.kind !== 'none',
    audioFrom: source.kind === 'app' ? { kind: 'app', name: source.name } : { kind: source.kind },
  };
}

/** Which row shows as chosen: a stored choice without sound is "No sound", whatever source it named. */
export function chosenSound(choice: StreamDefaults): SoundSource['kind'] | { app: string } {
  const from = choice.audioFrom;
  if (!choice.audio || !from || from.kind === 'none') return 'none';
  return from.kind === 'app' ? { app: from.name ?? '' } : 'system';
}
