// Remote audio on the page: plain media elements in a hidden host; the
// speaking meters and volumes above 100 % run in the page's shared audio
// context (the interface sounds' one), not contexts of their own: each context
// costs the engine an output stream, a rendering thread and their buffers. Each
// holds that context running while it is open; once the call's last one closes,
// it rests.
// The engine's web engine has no AudioContext.setSinkId, so a boosted track
// plays through a media-stream destination in a hidden element that takes the sink.
import { holdSharedAudioContext } from '../sounds/audioContext';
import type { AudioPort } from './engine';

type SinkElement = HTMLMediaElement & { setSinkId?: (id: string) => Promise<void> };

export function browserAudio(): AudioPort {
  let host: HTMLElement | null = null;
  /** Disconnects the meters still open. */
  const meters = new Set<() => void>();

  const hostEl = () => {
    if (!host || !host.isConnected) {
      host = document.createElement('div');
      host.style.display = 'none';
      host.setAttribute('data-voice-audio', '');
      document.body.appendChild(host);
    }
    return host;
  };

  const setSink = (el: HTMLMediaElement, deviceId: string) => {
    void (el as SinkElement).setSinkId?.(deviceId === 'default' ? '' : deviceId).catch(() => {});
  };

  return {
    place: (el) => void hostEl().appendChild(el),
    remove: (el) => el.remove(),
    setSink,
    meter(track) {
      const held = holdSharedAudioContext();
      if (!held) return null;
      try {
        const ctx = held.ctx;
        const node = ctx.createMediaStreamSource(new MediaStream([track]));
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 512;
        const buf = new Float32Array(512);
        node.connect(analyser);
        const close = () => {
          meters.delete(close);
          node.disconnect();
          held.release();
        };
        meters.add(close);
        return {
          read() {
            analyser.getFloatTimeDomainData(buf);
            let sum = 0;
            for (let i = 0; i < buf.length; i++) sum += buf[i] * buf[i];
            return sum / buf.length;
          },
          close,
        };
      } catch {
        held.release();
        return null;
      }
    },
    boost(_el, track, gain, outputDeviceId) {
      const held = holdSharedAudioContext();
      if (!held) return null;
      const ctx = held.ctx;
      let src: MediaStreamAudioSourceNode;
      try {
        src = ctx.createMediaStreamSource(new MediaStream([track]));
      } catch (e) {
        held.release();
        throw e;
      }
      const g = ctx.createGain();
      g.gain.value = gain;
      const dest = ctx.createMediaStreamDestination();
      src.connect(g).connect(dest);
      const out = document.createElement('audio');
      out.autoplay = true;
      out.srcObject = dest.stream;
      hostEl().appendChild(out);
      if (outputDeviceId !== 'default') setSink(out, outputDeviceId);
      void out.play().catch(() => {});
      return {
        set: (v) => g.gain.setTargetAtTime(v, ctx.currentTime, 0.02),
        close() {
          src.disconnect();
          g.disconnect();
          out.remove();
          held.release();
        },
      };
    },
    closeMeters() {
      for (const close of [...meters]) close();
    },
  };
}
