// The voice gate's arithmetic, as a plain class so it can be tested without an
// audio thread: it opens on voice, holds, ramps without clicks through a short
// look-ahead, and reports the level. The `voice-gate` worklet runs it per
// render quantum.

export const LOOKAHEAD_SEC = 0.005;
export const HOLD_SEC = 0.28;
export const ATTACK_SEC = 0.002;
export const RELEASE_SEC = 0.06;
/** Render quanta between two level reports (about 40 ms at 48 kHz). */
export const REPORT_EVERY = 15;

export type GateMode = 'vad' | 'open' | 'closed';

export interface GateMessage {
  mode?: GateMode;
  threshold?: number;
  auto?: boolean;
}

export interface GateReport {
  level: number;
  speaking: boolean;
  threshold: number;
}

export class GateCore {
  mode: GateMode = 'vad';
  threshold = -50;
  auto = true;
  floor = -65;
  gain = 0;
  level = -100;
  /** The threshold of the last block. */
  inUse = -50;
  speaking = false;
  readonly lookahead: number;
  private readonly ring: Float32Array;
  private pos = 0;
  private frame = 0;
  private speechUntil = 0;
  private gateUntil = 0;
  private quanta = 0;
  private readonly hold: number;
  private readonly attack: number;
  private readonly release: number;

  constructor(readonly sampleRate: number) {
    this.lookahead = Math.max(1, Math.round(LOOKAHEAD_SEC * sampleRate));
    this.ring = new Float32Array(this.lookahead);
    this.hold = HOLD_SEC * sampleRate;
    this.attack = 1 - Math.exp(-1 / (ATTACK_SEC * sampleRate));
    this.release = 1 - Math.exp(-1 / (RELEASE_SEC * sampleRate));
  }

  message(m: GateMessage): void {
    if (m.mode === 'vad' || m.mode === 'open' || m.mode === 'closed') this.mode = m.mode;
    if (typeof m.threshold === 'number' && Number.isFinite(m.threshold)) this.threshold = m.threshold;
    if (typeof m.auto === 'boolean') this.auto = m.auto;
  }

  /** One block: writes the gated, delayed input to every output channel; returns a report every REPORT_EVERY blocks. */
  process(input: Float32Array | undefined, outputs: Float32Array[]): GateReport | null {
    if (!input || input.length === 0) {
      for (const o of outputs) o.fill(0);
      return null;
    }
    const n = input.length;
    let sum = 0;
    for (let i = 0; i < n; i++) sum += input[i] * input[i];
    const db = 10 * Math.log10(sum / n + 1e-12);
    this.level = db > this.level ? db : 0.9 * this.level + 0.1 * db;
    this.floor = db < this.floor ? 0.8 * this.floor + 0.2 * db : Math.min(this.floor + 0.004, db);
    const thr = this.auto ? Math.min(-28, Math.max(-72, this.floor + 16)) : this.threshold;
    this.inUse = thr;
    const loud = db > thr;
    if (loud) this.speechUntil = this.frame + this.hold;
    const voice = loud || this.frame < this.speechUntil;
    let target: number;
    if (this.mode === 'open') target = 1;
    else if (this.mode === 'closed') target = 0;
    else {
      if (loud) this.gateUntil = this.frame + this.hold;
      target = loud || this.frame < this.gateUntil ? 1 : 0;
    }
    this.speaking = target === 1 && voice;
    const out = outputs[0];
    const L = this.lookahead;
    for (let i = 0; i < n; i++) {
      const delayed = this.ring[this.pos];
      this.ring[this.pos] = input[i];
      this.pos = this.pos + 1 === L ? 0 : this.pos + 1;
      this.gain += (target - this.gain) * (target > this.gain ? this.attack : this.release);
      if (out) out[i] = delayed * this.gain;
    }
    for (let c = 1; c < outputs.length; c++) if (out) outputs[c].set(out.subarray(0, outputs[c].length));
    this.frame += n;
    if (++this.quanta % REPORT_EVERY !== 0) return null;
    return { level: this.level, speaking: this.speaking, threshold: thr };
  }
}
