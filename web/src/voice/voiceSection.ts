// What the voice settings section shows, as plain functions: the device
// choices, the meter's fill, the texts that follow a choice, and the question
// before a reset.
import { requireFeature } from '../features/registry';
import type { ClientPlatform } from '../native';
import { defaultDeviceLabel } from './micTexts';
import { voiceSettingsActions, type VoiceSettings } from './voiceSettings';

export interface DeviceLike {
  kind: string;
  deviceId: string;
  label: string;
}

export interface DeviceChoice {
  value: string;
  label: string;
}

const unnamed: Record<'audioinput' | 'audiooutput', string> = { audioinput: 'Microphone', audiooutput: 'Output' };

/**
 * The system default first, then each device of that kind by its label, or "Microphone <n>" /
 * "Output <n>" while labels are hidden. The default and communications entries are the
 * system's aliases of real devices: the default shows only as the first choice.
 */
export function deviceChoices(
  devices: DeviceLike[],
  kind: 'audioinput' | 'audiooutput',
  platform: ClientPlatform,
): DeviceChoice[] {
  const listed = devices.filter((d) => d.kind === kind && d.deviceId !== 'communications');
  const out: DeviceChoice[] = [{ value: 'default', label: defaultDeviceLabel(platform) }];
  listed.forEach((d, i) => {
    if (d.deviceId !== 'default') out.push({ value: d.deviceId, label: d.label || `${unnamed[kind]} ${i + 1}` });
  });
  return out;
}

/** The meter's fill for a level in dB: −100 dB empty, 0 dB full. */
export const meterPercent = (db: number): number => Math.min(100, Math.max(0, db + 100));

export const percentText = (v: number): string => `${Math.round(v * 100)}%`;

export const transmitChoices: { value: VoiceSettings['inputMode']; label: string }[] = [
  { value: 'vad', label: 'Voice activity' },
  { value: 'ptt', label: 'Push to talk' },
];

export const suppressionChoices: { value: VoiceSettings['noiseSuppression']; label: string; hint: string }[] = [
  { value: 'off', label: 'Off', hint: 'No suppression — for studio mics.' },
  { value: 'standard', label: 'Standard', hint: 'Basic suppression built into the audio engine.' },
  { value: 'enhanced', label: 'AI', hint: 'Light AI suppression (RNNoise) removes steady background noise.' },
  {
    value: 'isolation',
    label: 'Voice isolation',
    hint: 'Voice isolation (DeepFilterNet): a neural network keeps only your voice — keyboards, fans, music and people nearby are removed.',
  },
];

/** The isolation strength row's sub line for the model's download state. */
export function isolationHint(model: { state: string; progress: number; error: string | null }): string {
  if (model.state === 'downloading') return `Downloading the voice model… ${Math.round(model.progress * 100)}% (once, ~24 MB)`;
  if (model.state === 'error') return `Couldn't load voice isolation: ${model.error} — using AI suppression meanwhile.`;
  return 'Lower keeps more of the room around your voice; higher removes everything but you.';
}

/** Where the meter's mark stands: the gate's own threshold with automatic sensitivity, else the chosen one. */
export const thresholdMark = (s: Pick<VoiceSettings, 'vadAuto' | 'vadThreshold'>, reported: number | null): number =>
  s.vadAuto ? (reported ?? -50) : s.vadThreshold;

/** A reset drops every voice choice, per-person volumes included: asked first. */
export function confirmResetVoiceSettings(): void {
  requireFeature('navigation').setModal({
    kind: 'confirm',
    title: 'Reset voice settings?',
    body: 'Devices, volumes, processing, per-person volumes and local mutes go back to their defaults.',
    confirmLabel: 'Reset',
    danger: true,
    onConfirm: () => voiceSettingsActions.reset(),
  });
}
