import { beforeEach, describe, expect, it, vi } from 'vitest';
import { channelVoiceStates, initialVoiceState, speakingStore, voiceStateActions, voiceStateStore } from './voiceStateStore';
import {
  loadVoiceSettings,
  sanitizeVoiceSettings,
  voiceDefaults,
  voiceSettingsActions,
  voiceSettingsStore,
} from './voiceSettings';
import { defaultDeviceLabel, micErrorText } from './micTexts';
import type { VoiceState } from '../stores/records';

const vstate = (userId: string, channelId: string, joinedAt: number): VoiceState => ({
  userId,
  channelId,
  joinedAt,
  selfMute: false,
  selfDeaf: false,
  serverMute: false,
  serverDeaf: false,
  streaming: false,
  watching: [],
});

describe('voice state store', () => {
  beforeEach(() => {
    voiceStateStore.setState({ ...initialVoiceState }, true);
    speakingStore.setState({ speaking: {} }, true);
  });

  it('writes speaking and removals only when something changes, and a flag wakes no voice screen', () => {
    const seen = vi.fn();
    const seenVoice = vi.fn();
    const off = speakingStore.subscribe(seen);
    const offVoice = voiceStateStore.subscribe(seenVoice);
    voiceStateActions.setSpeaking('u1', false);
    voiceStateActions.remove('nobody');
    voiceStateActions.clearSpeaking();
    expect(seen).not.toHaveBeenCalled();
    voiceStateActions.setSpeaking('u1', true);
    voiceStateActions.setSpeaking('u1', true);
    expect(seen).toHaveBeenCalledTimes(1);
    // A meter tick's several flags: one write for all the changes, none when nothing changed.
    voiceStateActions.setSpeakingMany({ u1: true, u2: false, u3: true, u4: true });
    expect(seen).toHaveBeenCalledTimes(2);
    voiceStateActions.setSpeakingMany({ u1: true, u2: false, u3: true });
    expect(seen).toHaveBeenCalledTimes(2);
    expect(speakingStore.getState().speaking).toEqual({ u1: true, u3: true, u4: true });
    voiceStateActions.clearSpeaking();
    expect(seen).toHaveBeenCalledTimes(3);
    expect(speakingStore.getState().speaking).toEqual({});
    // Every tile, avatar and sidebar row selects from the voice store: a flip must not run them.
    expect(seenVoice).not.toHaveBeenCalled();
    off();
    offVoice();
  });

  it('lists a channel by joinedAt, earliest first', () => {
    voiceStateActions.reset([vstate('b', 'c1', 20), vstate('a', 'c1', 10), vstate('x', 'c2', 5)]);
    const before = channelVoiceStates(voiceStateStore.getState(), 'c1');
    expect(before.map((s) => s.userId)).toEqual(['a', 'b']);
    // The same list while only other fields change; a new one once the states do.
    voiceStateActions.setSpeaking('a', true);
    expect(channelVoiceStates(voiceStateStore.getState(), 'c1')).toBe(before);
    voiceStateActions.upsert(vstate('c', 'c1', 15));
    expect(channelVoiceStates(voiceStateStore.getState(), 'c1').map((s) => s.userId)).toEqual(['a', 'c', 'b']);
    voiceStateActions.remove('b');
    expect(channelVoiceStates(voiceStateStore.getState(), 'c1').map((s) => s.userId)).toEqual(['a', 'c']);
  });

  it('keeps at most the last 30 young reactions plus the new one, and drops them all 2650 ms after the last', () => {
    vi.useFakeTimers();
    try {
      for (let i = 0; i < 31; i++) voiceStateActions.addReaction('s', 'u', '🔥', Date.now());
      expect(voiceStateStore.getState().reactions.length).toBe(31);
      vi.advanceTimersByTime(2650);
      expect(voiceStateStore.getState().reactions).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('voice settings', () => {
  beforeEach(() => {
    localStorage.clear();
    voiceSettingsActions.reset();
  });

  it.each([
    ['inputVolume', 50, 2],
    ['inputVolume', -1, 0],
    ['outputVolume', 3, 1],
    ['vadThreshold', -200, -90],
    ['vadThreshold', -33.4, -33],
    ['pttReleaseMs', 1234, 1000],
    ['pttReleaseMs', 31, 40],
    ['isolationLevel', 5, 20],
    ['soundsVolume', 0, 0.05],
    ['noiseSuppression', 'loud', 'enhanced'],
    ['inputMode', 'always', 'vad'],
  ] as const)('%s %s is kept as %s', (key, stored, kept) => {
    expect(sanitizeVoiceSettings({ ...voiceDefaults, [key]: stored } as never)[key]).toBe(kept);
  });

  it('drops malformed per-user entries and clamps the rest', () => {
    const s = sanitizeVoiceSettings({
      ...voiceDefaults,
      userVolumes: { a: 5, b: 'x', c: 0.5 } as never,
      localMutes: { a: true, b: 1 } as never,
      streamVolumes: { a: 2, b: null } as never,
    });
    expect(s.userVolumes).toEqual({ a: 2, c: 0.5 });
    expect(s.localMutes).toEqual({ a: true });
    expect(s.streamVolumes).toEqual({ a: 1 });
  });

  it('loads a partial or broken record over the defaults, clamped', () => {
    localStorage.setItem('qn.voice', JSON.stringify({ inputVolume: 50, noiseSuppression: 'off', unknownKey: 1 }));
    const s = loadVoiceSettings();
    expect(s.inputVolume).toBe(2);
    expect(s.noiseSuppression).toBe('off');
    expect(s.vadThreshold).toBe(-50);
    expect('unknownKey' in s).toBe(false);
    localStorage.setItem('qn.voice', '{not json');
    expect(loadVoiceSettings()).toEqual(voiceDefaults);
  });

  it('saves the 23 keys after 250 ms of quiet, and reset restores every default', () => {
    vi.useFakeTimers();
    try {
      voiceSettingsActions.setUserVolume('u1', 1.5);
      voiceSettingsActions.toggleLocalMute('u2');
      voiceSettingsActions.set('inputVolume', 9);
      expect(voiceSettingsStore.getState().inputVolume).toBe(2);
      vi.advanceTimersByTime(249);
      expect(localStorage.getItem('qn.voice')).toBeNull();
      vi.advanceTimersByTime(1);
      const saved = JSON.parse(localStorage.getItem('qn.voice')!);
      expect(Object.keys(saved)).toHaveLength(23);
      expect(saved.userVolumes).toEqual({ u1: 1.5 });
      expect(saved.localMutes).toEqual({ u2: true });
      voiceSettingsActions.reset();
      expect(voiceSettingsStore.getState()).toEqual(voiceDefaults);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('microphone texts', () => {
  it.each([
    [
      'NotAllowedError',
      true,
      'linux',
      'The system is blocking the microphone for Velko. Check your sound and privacy settings. You can still listen.',
    ],
    [
      'NotAllowedError',
      true,
      'windows',
      'Windows is blocking the microphone. Turn on Settings → Privacy & security → Microphone → "Let desktop apps access your microphone". You can still listen.',
    ],
    [
      'NotAllowedError',
      false,
      'linux',
      'Microphone access was blocked. Allow it in the address bar (🔒 icon) to talk — you can still listen.',
    ],
    ['NotFoundError', true, 'linux', 'No microphone found. You can still listen.'],
    [
      'NotReadableError',
      true,
      'linux',
      'Your microphone is being used by another app, or the system can’t open it. You can still listen.',
    ],
    [
      'NotReadableError',
      true,
      'windows',
      'Your microphone is being used by another app, or Windows can’t open it. You can still listen.',
    ],
    ['AbortError', true, 'linux', "Couldn't open your microphone (AbortError). You can still listen."],
    [undefined, true, 'linux', "Couldn't open your microphone (unknown error). You can still listen."],
  ] as const)('%s (shell %s, %s)', (name, shell, platform, text) => {
    expect(micErrorText(name ? { name } : {}, shell, platform)).toBe(text);
  });

  it('names the default device by the system', () => {
    expect(defaultDeviceLabel('windows')).toBe('Windows default');
    expect(defaultDeviceLabel('linux')).toBe('System default');
  });
});
