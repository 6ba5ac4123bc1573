// The microphone as captured, with the browser's own processing: the chain
// the engine publishes until the processing worklets are in place. The gate
// here only switches the track on and off.
import type { LevelReport, Mic, MicOptions } from './engine';

function constraints(o: MicOptions): MediaTrackConstraints {
  return {
    ...(o.deviceId !== 'default' ? { deviceId: { exact: o.deviceId } } : {}),
    echoCancellation: o.echoCancellation,
    autoGainControl: o.autoGain,
    noiseSuppression: o.noiseSuppression === 'standard',
    channelCount: 1,
    sampleRate: 48000,
  };
}

async function capture(o: MicOptions): Promise<MediaStream> {
  try {
    return await navigator.mediaDevices.getUserMedia({ audio: constraints(o) });
  } catch (e) {
    if ((e as { name?: string }).name === 'OverconstrainedError' && o.deviceId !== 'default') {
      return navigator.mediaDevices.getUserMedia({ audio: constraints({ ...o, deviceId: 'default' }) });
    }
    throw e;
  }
}

export async function openCaptureMic(opts: MicOptions, _onLevel: (r: LevelReport) => void, onEnded: () => void): Promise<Mic> {
  let stream = await capture(opts);
  let current = opts;
  let open = true;
  const watch = (s: MediaStream) => s.getAudioTracks()[0]?.addEventListener('ended', () => stream === s && onEnded());
  watch(stream);
  return {
    get track() {
      return stream.getAudioTracks()[0];
    },
    async configure(next) {
      const recapture =
        next.deviceId !== current.deviceId ||
        next.echoCancellation !== current.echoCancellation ||
        next.autoGain !== current.autoGain ||
        (next.noiseSuppression === 'standard') !== (current.noiseSuppression === 'standard');
      current = next;
      if (!recapture) return;
      const old = stream;
      stream = await capture(next);
      watch(stream);
      stream.getAudioTracks()[0].enabled = open;
      for (const t of old.getTracks()) t.stop();
    },
    setGate(mode) {
      open = mode !== 'closed';
      const t = stream.getAudioTracks()[0];
      if (t) t.enabled = open;
    },
    setMonitor() {},
    async setOutputDevice() {},
    close() {
      for (const t of stream.getTracks()) t.stop();
    },
  };
}
