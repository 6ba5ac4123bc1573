// Test entry page for voice: the session and the voice feature, exposed on
// `window.__vt` for the browser tests. The engine is on `window.__voice` once
// loaded. With `?section=voice` it also shows the voice settings section and
// the confirmation dialogs it asks for, until the settings dialog mounts it.
import '../../styles/index.css';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { ConfirmModal } from '../../frame/ConfirmModal';
import type { ConfirmFields, ModalRequest } from '../../navigation/types';
import { tokenManager } from '../../api';
import { useToasts } from '../../overlays';
import { registerFeature } from '../../features/registry';
import { registerKeybinds } from '../../keybinds';
import { authenticate, gateway, logOut, wireSession } from '../../session';
import { appStore } from '../../stores';
import { voiceFeature } from '../feature';
import { isolationModelStore, loadIsolationModel, resetIsolationModelForTests } from '../isolationModel';
import { voiceSettingsActions, voiceSettingsStore } from '../voiceSettings';
import { voiceStateStore } from '../voiceStateStore';
import { VoiceSection } from '../VoiceSection';
import { renderChain } from './renderChain';
import { timeBareConnect, timeEngineJoin, timeMeterTick, watchRecovery } from './joinTimes';
import { m2eDirect, m2ePairAnswer, m2ePairHear, m2ePairOffer, m2ePairSend, m2eReceive, m2eSend } from './mouthToEar';
import { synthSound, type SoundName } from '../../sounds/synth';

wireSession();
registerFeature('voice', voiceFeature);
// The voice section's push-to-talk "Shortcut" row records through the keybinds feature.
registerKeybinds();
registerFeature('navigation', {
  getView: () => ({ kind: 'home', tab: 'activity', channelId: null }),
  go: () => {},
  openChannel: () => {},
  setModal: (m: ModalRequest | null) => showModal(m?.kind === 'confirm' ? m : null),
  getLastView: () => null,
  closeDialogs: () => {},
});

let showModal: (m: ConfirmFields | null) => void = () => {};

function SectionPage() {
  const [modal, setModal] = useState<ConfirmFields | null>(null);
  showModal = setModal;
  return (
    <>
      <VoiceSection />
      {modal ? <ConfirmModal {...modal} onClose={() => setModal(null)} /> : null}
    </>
  );
}

const params = new URLSearchParams(location.search);
const server = params.get('server');
if (server) tokenManager.setServerUrl(server);

/** The strongest frequency (Hz) and level (dBFS) of a playing media element's stream. */
async function listen(el: HTMLMediaElement, ms = 400): Promise<{ hz: number; db: number }> {
  const stream = (el as HTMLMediaElement & { srcObject: MediaStream }).srcObject;
  const ctx = new AudioContext();
  const src = ctx.createMediaStreamSource(stream);
  const an = ctx.createAnalyser();
  an.fftSize = 4096;
  src.connect(an);
  await new Promise((r) => setTimeout(r, ms));
  const freq = new Float32Array(an.frequencyBinCount);
  an.getFloatFrequencyData(freq);
  let best = 0;
  for (let i = 1; i < freq.length; i++) if (freq[i] > freq[best]) best = i;
  const time = new Float32Array(an.fftSize);
  an.getFloatTimeDomainData(time);
  let sum = 0;
  for (const v of time) sum += v * v;
  await ctx.close();
  return { hz: (best * ctx.sampleRate) / an.fftSize, db: 10 * Math.log10(sum / time.length + 1e-12) };
}

/**
 * Renders a named sound offline and says, for each 20 ms window starting at `times` (s),
 * which of `freqs` is loudest there, with the sound's peak sample.
 */
async function renderSound(name: SoundName, times: number[], freqs: number[]): Promise<{ loudest: number[]; peak: number }> {
  const rate = 48000;
  const ctx = new OfflineAudioContext(1, rate * 2, rate);
  synthSound(ctx, ctx.destination, name, 1);
  const data = (await ctx.startRendering()).getChannelData(0);
  const energy = (f: number, from: number) => {
    let re = 0;
    let im = 0;
    for (let i = from; i < from + rate * 0.02; i++) {
      re += data[i] * Math.cos((2 * Math.PI * f * i) / rate);
      im += data[i] * Math.sin((2 * Math.PI * f * i) / rate);
    }
    return re * re + im * im;
  };
  const loudest = times.map((t) => {
    const e = freqs.map((f) => energy(f, Math.round(t * rate)));
    return freqs[e.indexOf(Math.max(...e))];
  });
  return { loudest, peak: data.reduce((m, v) => Math.max(m, Math.abs(v)), 0) };
}

Object.assign(window, {
  __vt: {
    authenticate,
    logOut,
    gateway,
    appStore,
    voiceStateStore,
    voiceSettingsStore,
    voiceSettingsActions,
    isolationModelStore,
    /** Forgets the page's shared isolation download, as a new page start would. */
    reloadIsolationModel: () => {
      resetIsolationModelForTests();
      return loadIsolationModel(`${server}/models/dfn`).then(
        () => 'ready',
        (e: Error) => e.message,
      );
    },
    renderChain,
    renderSound,
    timeEngineJoin,
    timeBareConnect,
    watchRecovery,
    timeMeterTick,
    m2eSend,
    m2eReceive,
    m2eDirect,
    m2ePairOffer,
    m2ePairAnswer,
    m2ePairSend,
    m2ePairHear,
    leave: () => voiceFeature.leave?.(),
    join: (channelId: string) => voiceFeature.join(channelId),
    listen,
    toasts: () => useToasts.getState().toasts.map((t) => t.text),
    dismissToasts: () => useToasts.setState({ toasts: [] }),
    /** Remote audio elements by user id. */
    audioOf: (userId: string) => document.querySelector<HTMLMediaElement>(`[data-voice-audio] [data-user-id="${userId}"]`),
  },
});
if (params.get('section') === 'voice') {
  const host = document.createElement('div');
  document.body.appendChild(host);
  createRoot(host).render(<SectionPage />);
}
document.documentElement.dataset.ready = '1';
