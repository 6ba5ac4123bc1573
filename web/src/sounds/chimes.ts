// The five notification chimes, synthesised: a few FM bell notes over a
// soft body tone.
import { sharedAudioContext, soundOutput } from './audioContext';

export type ChimeKind = 'mention' | 'message' | 'squad' | 'dm' | 'alert';

/** [frequency Hz, offset s, decay s, gain] per note, and the body tone's frequency. */
export const chimeVoices: Record<ChimeKind, { notes: [number, number, number, number][]; body: number }> = {
  mention: {
    notes: [
      [783.99, 0, 0.9, 0.8],
      [1174.66, 0.085, 1.15, 1],
    ],
    body: 392,
  },
  message: {
    notes: [
      [880, 0, 0.55, 0.7],
      [1108.73, 0.06, 0.6, 0.75],
      [1318.51, 0.12, 0.85, 0.9],
    ],
    body: 440,
  },
  squad: {
    notes: [
      [659.25, 0, 0.4, 0.7],
      [987.77, 0.09, 0.45, 0.75],
      [1318.51, 0.2, 1, 0.95],
    ],
    body: 329.63,
  },
  dm: {
    notes: [
      [698.46, 0, 0.35, 0.75],
      [880, 0.075, 0.4, 0.8],
      [1396.91, 0.16, 1.05, 1],
    ],
    body: 349.23,
  },
  alert: {
    notes: [
      [587.33, 0, 0.7, 0.8],
      [440, 0.16, 1.1, 0.85],
    ],
    body: 220,
  },
};

function fmVoice(ctx: AudioContext, out: AudioNode, freq: number, at: number, decay: number, gain: number): void {
  const carrier = ctx.createOscillator();
  const modulator = ctx.createOscillator();
  const depth = ctx.createGain();
  const env = ctx.createGain();
  carrier.frequency.value = freq;
  modulator.frequency.value = freq * 2;
  depth.gain.setValueAtTime(freq * 0.6, at);
  depth.gain.exponentialRampToValueAtTime(1, at + decay);
  env.gain.setValueAtTime(0.0001, at);
  env.gain.exponentialRampToValueAtTime(gain, at + 0.005);
  env.gain.exponentialRampToValueAtTime(0.0001, at + decay);
  modulator.connect(depth).connect(carrier.frequency);
  carrier.connect(env).connect(out);
  for (const o of [carrier, modulator]) {
    o.start(at);
    o.stop(at + decay + 0.05);
  }
}

/** Plays a chime at `volume` (0–1); any audio failure is ignored. */
export function playChime(kind: ChimeKind, volume = 1): void {
  try {
    const ctx = sharedAudioContext();
    if (!ctx || volume <= 0) return;
    if (ctx.state === 'suspended') void ctx.resume().catch(() => {});
    const voice = chimeVoices[kind];
    const out = ctx.createGain();
    out.gain.value = 0.2 * volume;
    const lowPass = ctx.createBiquadFilter();
    lowPass.type = 'lowpass';
    lowPass.frequency.value = 7000;
    out.connect(lowPass).connect(soundOutput(ctx));
    const t = ctx.currentTime + 0.01;
    for (const [freq, offset, decay, gain] of voice.notes) fmVoice(ctx, out, freq, t + offset, decay, gain);
    const body = ctx.createOscillator();
    const bodyGain = ctx.createGain();
    body.frequency.value = voice.body;
    bodyGain.gain.setValueAtTime(0.0001, t);
    bodyGain.gain.linearRampToValueAtTime(0.25, t + 0.01);
    bodyGain.gain.exponentialRampToValueAtTime(0.0001, t + 0.75);
    body.connect(bodyGain).connect(out);
    body.start(t);
    body.stop(t + 0.75);
  } catch {
    // No sound is better than a broken notification path.
  }
}
