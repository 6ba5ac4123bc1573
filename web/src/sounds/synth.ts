// The interface sounds (joins, leaves, mute, deafen, streams, ring, coin),
// synthesised with Web Audio from a few voices: a bell, an FM bell, a short
// blip with a noise tick and a filtered noise sweep, all through one chain
// with a soft echo and a compressor. No sample files.

export type SoundName =
  | 'join'
  | 'leave'
  | 'userJoin'
  | 'userLeave'
  | 'mute'
  | 'unmute'
  | 'deafen'
  | 'undeafen'
  | 'streamStart'
  | 'streamStop'
  | 'otherStreamStart'
  | 'otherStreamStop'
  | 'disconnect'
  | 'ring'
  | 'ringback'
  | 'coinToss'
  | 'coinLand';

/** Equal temperament, A4 = 440 Hz. */
export const NOTE = {
  G4: 392,
  A4: 440,
  C5: 523.25,
  D5: 587.33,
  E5: 659.25,
  G5: 783.99,
  A5: 880,
  B5: 987.77,
  C6: 1046.5,
  D6: 1174.66,
  G6: 1567.98,
} as const;

/** One voice of a sound; `at` is seconds after the sound's start. */
export type Voice =
  | { kind: 'bell' | 'fm'; f: number; at: number; g: number; d?: number }
  | { kind: 'blip'; f1: number; f2: number; at: number; g: number }
  | { kind: 'sweep'; from: number; to: number; at: number; dur: number; g: number };

const bell = (f: number, at: number, g: number, d?: number): Voice => ({ kind: 'bell', f, at, g, d });
const fm = (f: number, at: number, g: number, d?: number): Voice => ({ kind: 'fm', f, at, g, d });
const blip = (f1: number, f2: number, at: number, g: number): Voice => ({ kind: 'blip', f1, f2, at, g });
const sweep = (from: number, to: number, at: number, dur: number, g: number): Voice => ({ kind: 'sweep', from, to, at, dur, g });

const ringOnce = (o: number): Voice[] => [
  fm(NOTE.G5, o, 0.75, 0.5),
  fm(NOTE.B5, o + 0.13, 0.75, 0.5),
  fm(NOTE.D6, o + 0.26, 0.85, 0.75),
  bell(NOTE.G4, o, 0.35, 0.4),
];

export const soundRecipes: Record<SoundName, Voice[]> = {
  join: [bell(NOTE.C5, 0, 0.85), bell(NOTE.E5, 0.065, 0.85), bell(NOTE.G5, 0.13, 0.9, 0.55), fm(NOTE.C6, 0.13, 0.28, 0.7)],
  leave: [bell(NOTE.G5, 0, 0.8), bell(NOTE.C5, 0.1, 0.85, 0.55)],
  userJoin: [bell(NOTE.E5, 0, 0.7, 0.3), bell(NOTE.A5, 0.07, 0.75, 0.42)],
  userLeave: [bell(NOTE.A5, 0, 0.6, 0.3), bell(NOTE.E5, 0.08, 0.62, 0.4)],
  mute: [blip(950, 520, 0, 2.4), bell(NOTE.A4, 0.035, 1.1, 0.26)],
  unmute: [blip(520, 950, 0, 2.4), bell(NOTE.E5, 0.035, 1, 0.26)],
  deafen: [blip(820, 560, 0, 0.95), blip(560, 360, 0.09, 0.95), bell(NOTE.G4, 0.09, 0.4, 0.3)],
  undeafen: [blip(360, 560, 0, 0.95), blip(560, 820, 0.09, 0.95), bell(NOTE.D5, 0.09, 0.4, 0.3)],
  streamStart: [
    sweep(500, 5000, 0, 0.26, 0.5),
    fm(NOTE.C5, 0.2, 0.55, 0.9),
    fm(NOTE.E5, 0.2, 0.45, 0.9),
    fm(NOTE.G5, 0.2, 0.5, 1.1),
    bell(NOTE.C6, 0.2, 0.35, 0.5),
  ],
  streamStop: [sweep(4000, 450, 0, 0.24, 0.4), bell(NOTE.G5, 0.12, 0.6, 0.3), bell(NOTE.C5, 0.2, 0.65, 0.45)],
  otherStreamStart: [bell(NOTE.G5, 0, 0.6, 0.32), fm(NOTE.D6, 0.085, 0.75, 0.8), fm(NOTE.G6, 0.085, 0.18, 0.5)],
  otherStreamStop: [bell(NOTE.D6, 0, 0.6, 0.28), bell(NOTE.G5, 0.08, 0.7, 0.4)],
  disconnect: [bell(NOTE.E5, 0, 0.8, 0.3), bell(NOTE.C5, 0.1, 0.8, 0.3), bell(NOTE.A4, 0.2, 0.9, 0.65)],
  ring: [...ringOnce(0), ...ringOnce(0.62)],
  ringback: [bell(NOTE.E5, 0, 0.5, 0.45), bell(NOTE.A5, 0.2, 0.55, 0.7)],
  coinToss: [blip(1500, 2400, 0, 0.9), sweep(1800, 7000, 0.02, 0.35, 0.35)],
  coinLand: [
    blip(700, 420, 0, 1.2),
    fm(2637, 0.005, 0.35, 0.35),
    fm(2349, 0.09, 0.22, 0.25),
    bell(NOTE.C6, 0.16, 0.55, 0.4),
    bell(NOTE.G6, 0.24, 0.45, 0.6),
  ],
};

/** Low-pass sweeps of the whole sound: [from Hz, to Hz, seconds]. */
const chainSweeps: Partial<Record<SoundName, [number, number, number]>> = {
  deafen: [7000, 900, 0.22],
  undeafen: [900, 7000, 0.2],
};

/** Gain 0 at t, linear to `peak` after `attack`, exponential to silence after `decay`. */
function envelope(ctx: BaseAudioContext, t: number, peak: number, attack: number, decay: number): GainNode {
  const g = ctx.createGain();
  g.gain.setValueAtTime(0, t);
  g.gain.linearRampToValueAtTime(peak, t + attack);
  g.gain.exponentialRampToValueAtTime(0.0001, t + attack + decay);
  return g;
}

function osc(ctx: BaseAudioContext, type: OscillatorType, f: number): OscillatorNode {
  const o = ctx.createOscillator();
  o.type = type;
  o.frequency.value = f;
  return o;
}

function bellVoice(ctx: BaseAudioContext, out: AudioNode, f: number, t: number, gain = 1, decay = 0.42): void {
  const partials: [OscillatorType, number, number, number, number][] = [
    ['sine', f, gain, 0.004, decay],
    ['sine', 4 * f, gain * 0.22, 0.002, decay * 0.22],
    ['triangle', 2 * f, gain * 0.12, 0.003, decay * 0.4],
  ];
  for (const [type, freq, peak, attack, d] of partials) {
    const o = osc(ctx, type, freq);
    o.connect(envelope(ctx, t, peak, attack, d)).connect(out);
    o.start(t);
    o.stop(t + decay + 0.05);
  }
}

function fmVoice(ctx: BaseAudioContext, out: AudioNode, f: number, t: number, gain = 1, decay = 0.9): void {
  const carrier = osc(ctx, 'sine', f);
  const modulator = osc(ctx, 'sine', 3.5 * f);
  const depth = ctx.createGain();
  depth.gain.setValueAtTime(1.6 * f, t);
  depth.gain.exponentialRampToValueAtTime(0.05 * f, t + decay * 0.5);
  modulator.connect(depth).connect(carrier.frequency);
  carrier.connect(envelope(ctx, t, gain, 0.004, decay)).connect(out);
  for (const o of [carrier, modulator]) {
    o.start(t);
    o.stop(t + decay + 0.05);
  }
}

const noiseBuffers = new WeakMap<BaseAudioContext, AudioBuffer>();
/** One second of white noise per context. */
function noiseBuffer(ctx: BaseAudioContext): AudioBuffer {
  let buf = noiseBuffers.get(ctx);
  if (!buf) {
    buf = ctx.createBuffer(1, ctx.sampleRate, ctx.sampleRate);
    const data = buf.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
    noiseBuffers.set(ctx, buf);
  }
  return buf;
}

function bandPass(ctx: BaseAudioContext, f: number, q: number): BiquadFilterNode {
  const b = ctx.createBiquadFilter();
  b.type = 'bandpass';
  b.frequency.value = f;
  b.Q.value = q;
  return b;
}

function blipVoice(ctx: BaseAudioContext, out: AudioNode, f1: number, f2: number, t: number, gain = 1): void {
  const glides: [OscillatorType, number, number, number, number, number, number][] = [
    // type, from, to, glide s, length s, peak, decay
    ['sine', f1, f2, 0.06, 0.16, gain, 0.11],
    ['triangle', 2.01 * f1, 2.01 * f2, 0.05, 0.08, gain * 0.18, 0.05],
  ];
  for (const [type, from, to, glide, length, peak, decay] of glides) {
    const o = osc(ctx, type, from);
    o.frequency.setValueAtTime(from, t);
    o.frequency.exponentialRampToValueAtTime(to, t + glide);
    o.connect(envelope(ctx, t, peak, 0.002, decay)).connect(out);
    o.start(t);
    o.stop(t + length);
  }
  const tick = ctx.createBufferSource();
  tick.buffer = noiseBuffer(ctx);
  tick
    .connect(bandPass(ctx, 2400, 1.4))
    .connect(envelope(ctx, t, gain * 0.35, 0.001, 0.018))
    .connect(out);
  tick.start(t);
  tick.stop(t + 0.04);
}

function sweepVoice(
  ctx: BaseAudioContext,
  out: AudioNode,
  from: number,
  to: number,
  t: number,
  duration: number,
  gain = 1,
): void {
  const noise = ctx.createBufferSource();
  noise.buffer = noiseBuffer(ctx);
  noise.loop = true;
  const filter = bandPass(ctx, from, 1.6);
  filter.frequency.setValueAtTime(from, t);
  filter.frequency.exponentialRampToValueAtTime(to, t + duration);
  const g = ctx.createGain();
  g.gain.setValueAtTime(0.0001, t);
  g.gain.exponentialRampToValueAtTime(gain, t + 0.65 * duration);
  g.gain.exponentialRampToValueAtTime(0.0001, t + duration);
  noise.connect(filter).connect(g).connect(out);
  noise.start(t);
  noise.stop(t + duration + 0.02);
}

function lowPass(ctx: BaseAudioContext, f: number, q?: number): BiquadFilterNode {
  const l = ctx.createBiquadFilter();
  l.type = 'lowpass';
  l.frequency.value = f;
  if (q !== undefined) l.Q.value = q;
  return l;
}

/**
 * The chain every sound plays through: level, an optional low-pass sweep, a 7.5 kHz
 * low-pass into a compressor, and a short feedback echo beside it. Returns its input.
 */
function soundChain(ctx: BaseAudioContext, destination: AudioNode, level: number, sweepOf?: [number, number, number]): AudioNode {
  const input = ctx.createGain();
  input.gain.value = level;
  const top = lowPass(ctx, 7500);
  if (sweepOf) {
    const [from, to, seconds] = sweepOf;
    const s = lowPass(ctx, from, 0.9);
    s.frequency.setValueAtTime(from, ctx.currentTime);
    s.frequency.exponentialRampToValueAtTime(to, ctx.currentTime + seconds);
    input.connect(s).connect(top);
  } else input.connect(top);
  const comp = ctx.createDynamicsCompressor();
  comp.threshold.value = -16;
  comp.knee.value = 8;
  comp.ratio.value = 3;
  comp.attack.value = 0.003;
  comp.release.value = 0.15;
  top.connect(comp).connect(destination);
  const tap = ctx.createGain();
  tap.gain.value = 0.14;
  const delay = ctx.createDelay(0.5);
  delay.delayTime.value = 0.085;
  const dark = lowPass(ctx, 3000);
  const feedback = ctx.createGain();
  feedback.gain.value = 0.22;
  top.connect(tap).connect(delay).connect(dark).connect(comp);
  dark.connect(feedback).connect(delay);
  return input;
}

/** Renders a named sound into `destination` of `ctx`, starting 12 ms from now. */
export function synthSound(ctx: BaseAudioContext, destination: AudioNode, name: SoundName, volume: number): void {
  const input = soundChain(ctx, destination, 0.42 * volume, chainSweeps[name]);
  const t0 = ctx.currentTime + 0.012;
  for (const v of soundRecipes[name]) {
    const t = t0 + v.at;
    if (v.kind === 'blip') blipVoice(ctx, input, v.f1, v.f2, t, v.g);
    else if (v.kind === 'sweep') sweepVoice(ctx, input, v.from, v.to, t, v.dur, v.g);
    else if (v.kind === 'bell') bellVoice(ctx, input, v.f, t, v.g, v.d);
    else fmVoice(ctx, input, v.f, t, v.g, v.d);
  }
}
