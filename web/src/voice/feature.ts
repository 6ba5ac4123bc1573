// The voice feature as the rest of the page reaches it. State changes go to
// the light voice state store at once; anything that needs the engine loads it
// (and the media library) on first use.
import type { VoiceFeature } from '../features/contracts';
import type { VoiceState } from '../stores/records';
import { voiceSettingsStore } from './voiceSettings';
import { voiceStateActions, voiceStateStore } from './voiceStateStore';

type Runtime = typeof import('./runtime');
let runtime: Promise<Runtime> | null = null;
const engine = () => (runtime ??= import('./runtime')).then((m) => m.voice);
/** The engine only when it is loaded already: nothing to tell an engine that never ran. */
let loaded: Runtime['voice'] | null = null;
const ifLoaded = (run: (v: Runtime['voice']) => unknown) => {
  if (loaded) run(loaded);
};
const load = () => engine().then((v) => (loaded = v));
/** The engine, loaded on first use (the settings section's mic test and meter). */
export const loadVoiceEngine = load;

export const voiceFeature: VoiceFeature = {
  resetStates: (states) => voiceStateActions.reset(states),
  getState: (userId) => voiceStateStore.getState().states[userId],
  upsertState: (state: VoiceState) => voiceStateActions.upsert(state),
  removeState: (userId) => voiceStateActions.remove(userId),
  myChannelId: () => voiceStateStore.getState().channelId,
  myStatus: () => voiceStateStore.getState().status,
  addViewerReport: (report) => voiceStateActions.addViewerReport(report as never),
  addReaction: (streamerId, userId, emoji) => voiceStateActions.addReaction(streamerId, userId, emoji),
  onOwnState: (state) => ifLoaded((v) => v.onOwnState(state)),
  onOtherJoinedOrLeft: (joined, userId) => ifLoaded((v) => v.onOtherJoinedOrLeft(joined, userId)),
  onServerUpdate: (update) => ifLoaded((v) => void v.onServerUpdate(update as never)),
  onGatewayReady: () => ifLoaded((v) => void v.onGatewayReady()),
  onGatewayBack: () => ifLoaded((v) => v.onGatewayBack()),
  leaveSilently: () => (loaded ? loaded.leave({ silent: true }) : undefined),
  join: (channelId) => load().then((v) => v.join(channelId)),
  toggleMute: () => load().then((v) => v.toggleMute()),
  toggleDeafen: () => load().then((v) => v.toggleDeafen()),
  toggleCamera: () => ifLoaded((v) => void v.toggleCamera()),
  leave: () => (loaded ? loaded.leave() : undefined),
  connected: () => voiceStateStore.getState().status !== 'idle',
  // Held keys reach only a running engine: without one there is no call to talk into.
  pushToTalk: (down) => ifLoaded((v) => v.pushToTalk(down)),
  pushToMute: (down) => ifLoaded((v) => v.pushToMute(down)),
  inputMode: () => voiceSettingsStore.getState().inputMode,
  subscribeKeyState: (listener) => {
    const offStatus = voiceStateStore.subscribe((next, prev) => {
      if (next.status !== prev.status) listener();
    });
    const offMode = voiceSettingsStore.subscribe((next, prev) => {
      if (next.inputMode !== prev.inputMode) listener();
    });
    return () => {
      offStatus();
      offMode();
    };
  },
};
