// The voice engine as the page runs it: the media library's room, the chat
// server, the gateway, toasts and the user's settings. Loaded on first use.
import { apiErrorText, apiRequest, isApiError } from '../api';
import { feature, requireFeature } from '../features/registry';
import { gateway } from '../gateway';
import { clientPlatform, isNative } from '../native';
import { toast } from '../overlays';
import { appStore } from '../stores';
import { browserAudio } from './browserAudio';
import { cameraErrorText } from './cameraTexts';
import { VoiceEngine } from './engine';
import { createLivekitRoom } from './livekitRoom';
import { micAssets } from './micAssets';
import { micErrorText } from './micTexts';
import { micPrePrompt } from './micPrompt';
import { MicPipeline } from './micPipeline';
import { setSoundOutput } from '../sounds/audioContext';
import { playEntrance, playSound, type SoundName } from './sounds';
import { voiceSettingsActions, voiceSettingsStore } from './voiceSettings';

export const voice = new VoiceEngine({
  createRoom: createLivekitRoom,
  request: (method, path, body) => apiRequest(method, path, body),
  isApiError,
  errorText: apiErrorText,
  sessionId: () => gateway.currentSessionId,
  sendFlags: (flags) => void gateway.send({ op: 'voice_flags', flags }),
  sendStreamFrame: (frame) => void gateway.send(frame),
  myId: () => appStore.getState().me?.id ?? null,
  isDirectChannel: (id) => !!appStore.getState().channels[id]?.recipientIds,
  settings: () => voiceSettingsStore.getState(),
  setSetting: (k, v) => voiceSettingsActions.set(k, v),
  openMic: (opts, onLevel, onEnded, onTrack, go) => MicPipeline.open(opts, onLevel, onEnded, micAssets, onTrack, go),
  micPrePrompt: () => micPrePrompt(isNative),
  micErrorText: (e) => micErrorText(e, isNative, clientPlatform),
  toast,
  playSound: (name) => playSound(name as SoundName),
  playEntrance: (userId, fallback) => playEntrance(userId, fallback as SoundName),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  now: () => performance.now(),
  audio: browserAudio(),
  log: (msg, e) => console.warn(msg, e ?? ''),
  openCamera: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  cameraErrorText: (e) => cameraErrorText(e, clientPlatform),
  // A share's sound from one program or all but Velko's: only the shell can capture it.
  appAudio: isNative
    ? {
        start: (source, onEnded) =>
          requireFeature('appAudio').startAppAudio(
            source.kind === 'app' ? { kind: 'app', name: source.name ?? '' } : { kind: 'system' },
            onEnded,
          ),
        stop: () => feature('appAudio')?.stopAppAudio(),
      }
    : null,
});

setSoundOutput(voiceSettingsStore.getState().outputDeviceId);
voiceSettingsStore.subscribe((next, prev) => {
  if (next.outputDeviceId !== prev.outputDeviceId) setSoundOutput(next.outputDeviceId);
  voice.onSettings(next, prev);
});
navigator.mediaDevices?.addEventListener?.('devicechange', () => {
  void navigator.mediaDevices.enumerateDevices().then(
    (list) => voice.onDevicesChanged(list),
    () => {},
  );
});
(globalThis as { __voice?: VoiceEngine }).__voice = voice;
