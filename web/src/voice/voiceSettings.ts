// The user's audio and video choices, kept whole under `qn.voice`. Stored
// values are merged over the defaults and then brought into their ranges: a
// hand-edited or older record must not, say, blast the room with an input
// gain of 50.
import { create } from 'zustand';
import { debouncedSaver, loadMerged } from '../persist/storage';
import type { Id } from '../stores/records';

export type InputMode = 'vad' | 'ptt';
export type NoiseSuppression = 'off' | 'standard' | 'enhanced' | 'isolation';

export interface StreamDefaults {
  height: 720 | 1080 | 1440 | 0;
  fps: 15 | 30 | 60;
  audio: boolean;
  audioFrom?: { kind: 'none' | 'system' | 'app'; name?: string };
}

export interface VoiceSettings {
  inputDeviceId: string;
  outputDeviceId: string;
  cameraDeviceId: string;
  inputVolume: number;
  outputVolume: number;
  inputMode: InputMode;
  vadAuto: boolean;
  vadThreshold: number;
  pttKey: { kind: string; code?: string; button?: number };
  pttReleaseMs: number;
  noiseSuppression: NoiseSuppression;
  echoCancellation: boolean;
  autoGain: boolean;
  sounds: boolean;
  soundsVolume: number;
  soundboardVolume: number;
  joinSounds: boolean;
  stream: StreamDefaults;
  userVolumes: Record<Id, number>;
  localMutes: Record<Id, boolean>;
  streamVolumes: Record<Id, number>;
  isolationLevel: number;
  musicVolume: number;
}

export const voiceDefaults: VoiceSettings = {
  inputDeviceId: 'default',
  outputDeviceId: 'default',
  cameraDeviceId: 'default',
  inputVolume: 1,
  outputVolume: 1,
  inputMode: 'vad',
  vadAuto: true,
  vadThreshold: -50,
  pttKey: { kind: 'key', code: 'Backquote' },
  pttReleaseMs: 200,
  noiseSuppression: 'enhanced',
  echoCancellation: true,
  autoGain: true,
  sounds: true,
  soundsVolume: 0.8,
  soundboardVolume: 0.6,
  joinSounds: true,
  stream: { height: 1080, fps: 30, audio: true },
  userVolumes: {},
  localMutes: {},
  streamVolumes: {},
  isolationLevel: 80,
  musicVolume: 0.5,
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
/** Into [lo, hi] on the step grid (counted from lo). */
const stepped = (v: number, lo: number, hi: number, step: number) => clamp(lo + Math.round((v - lo) / step) * step, lo, hi);
const oneOf = <T>(v: unknown, values: readonly T[], dflt: T): T => (values.includes(v as T) ? (v as T) : dflt);

/** Keeps the entries whose value passes; drops malformed ones. */
function entries<T>(raw: unknown, fix: (v: unknown) => T | undefined): Record<Id, T> {
  const out: Record<Id, T> = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [k, v] of Object.entries(raw)) {
    const fixed = fix(v);
    if (fixed !== undefined && k) out[k] = fixed;
  }
  return out;
}
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Every value inside its range; malformed per-user entries dropped. */
export function sanitizeVoiceSettings(s: VoiceSettings): VoiceSettings {
  const d = voiceDefaults;
  const stream = s.stream && typeof s.stream === 'object' ? s.stream : d.stream;
  return {
    ...s,
    inputVolume: clamp(s.inputVolume, 0, 2),
    outputVolume: clamp(s.outputVolume, 0, 1),
    inputMode: oneOf(s.inputMode, ['vad', 'ptt'] as const, d.inputMode),
    vadThreshold: stepped(s.vadThreshold, -90, -10, 1),
    pttReleaseMs: stepped(s.pttReleaseMs, 0, 1000, 20),
    noiseSuppression: oneOf(s.noiseSuppression, ['off', 'standard', 'enhanced', 'isolation'] as const, d.noiseSuppression),
    soundsVolume: clamp(s.soundsVolume, 0.05, 1),
    soundboardVolume: clamp(s.soundboardVolume, 0, 1),
    stream: {
      ...stream,
      height: oneOf(stream.height, [720, 1080, 1440, 0] as const, d.stream.height),
      fps: oneOf(stream.fps, [15, 30, 60] as const, d.stream.fps),
      audio: typeof stream.audio === 'boolean' ? stream.audio : d.stream.audio,
    },
    userVolumes: entries(s.userVolumes, (v) => (finite(v) ? clamp(v, 0, 2) : undefined)),
    localMutes: entries(s.localMutes, (v) => (typeof v === 'boolean' ? v : undefined)),
    streamVolumes: entries(s.streamVolumes, (v) => (finite(v) ? clamp(v, 0, 1) : undefined)),
    isolationLevel: stepped(s.isolationLevel, 20, 100, 1),
    musicVolume: clamp(s.musicVolume, 0, 1),
  };
}

export function loadVoiceSettings(): VoiceSettings {
  return sanitizeVoiceSettings(loadMerged('voice', voiceDefaults));
}

const save = debouncedSaver<VoiceSettings>('voice', 250);

/** Exactly the default keys, so keys the defaults no longer know are dropped at the next save. */
function snapshot(s: VoiceSettings): VoiceSettings {
  const out = {} as Record<string, unknown>;
  for (const k of Object.keys(voiceDefaults)) out[k] = (s as unknown as Record<string, unknown>)[k];
  return out as unknown as VoiceSettings;
}

export const voiceSettingsStore = create<VoiceSettings>(() => loadVoiceSettings());
voiceSettingsStore.subscribe((s) => save(snapshot(s)));

export const voiceSettingsActions = {
  set<K extends keyof VoiceSettings>(key: K, value: VoiceSettings[K]): void {
    voiceSettingsStore.setState(sanitizeVoiceSettings({ ...voiceSettingsStore.getState(), [key]: value }), true);
  },
  setUserVolume(userId: Id, volume: number): void {
    voiceSettingsActions.set('userVolumes', { ...voiceSettingsStore.getState().userVolumes, [userId]: volume });
  },
  toggleLocalMute(userId: Id): void {
    const cur = voiceSettingsStore.getState().localMutes;
    voiceSettingsActions.set('localMutes', { ...cur, [userId]: !(cur[userId] ?? false) });
  },
  setStreamVolume(userId: Id, volume: number): void {
    voiceSettingsActions.set('streamVolumes', { ...voiceSettingsStore.getState().streamVolumes, [userId]: volume });
  },
  reset(): void {
    voiceSettingsStore.setState(
      {
        ...voiceDefaults,
        stream: { ...voiceDefaults.stream },
        userVolumes: {},
        localMutes: {},
        streamVolumes: {},
        pttKey: { ...voiceDefaults.pttKey },
      },
      true,
    );
  },
  /** Writes a pending change now (page unload). */
  flush: () => save.flush(),
};

export function useVoiceSetting<K extends keyof VoiceSettings>(key: K): [VoiceSettings[K], (value: VoiceSettings[K]) => void] {
  const value = voiceSettingsStore((s) => s[key]);
  return [value, (v) => voiceSettingsActions.set(key, v)];
}
