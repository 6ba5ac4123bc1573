// Playing the interface sounds and the entrance (and soundboard) sounds with
// the user's volumes: interface sounds are synthesised, entrance sounds are a
// user's short audio file, fetched and decoded once (at most 80 kept), one
// playing at a time per user.
import { holdSharedAudioContext, sharedAudioContext, soundOutput } from '../sounds/audioContext';
import { synthSound, type SoundName } from '../sounds/synth';
import { appStore } from '../stores';
import type { Id } from '../stores/records';
import { voiceSettingsStore, type VoiceSettings } from './voiceSettings';
import { voiceStateStore } from './voiceStateStore';

export type { SoundName };

const MAX_BUFFERS = 80;
const MAX_SOUNDBOARD_GAIN = 1.5;

/** How loud an interface sound plays: 0 (silent) with sounds off, except the ring. */
export function soundVolume(name: SoundName, s: Pick<VoiceSettings, 'sounds' | 'soundsVolume' | 'outputVolume'>): number {
  return s.sounds || name === 'ring' ? s.soundsVolume * s.outputVolume : 0;
}

/** What the soundboard player needs from the page. */
export interface SoundboardDeps {
  context(): AudioContext | null;
  /** Keeps the context running while a clip plays; the answer releases it. */
  hold(): () => void;
  output(ctx: AudioContext): AudioNode;
  settings(): Pick<VoiceSettings, 'soundboardVolume' | 'outputVolume' | 'userVolumes' | 'localMutes'>;
  /** Self-deafened or deafened by a moderator. */
  deaf(): boolean;
  load(url: string, ctx: AudioContext): Promise<AudioBuffer>;
}

/** Soundboard and entrance sounds: decoded buffers by URL and one playing sound per slot. */
export class SoundboardPlayer {
  readonly buffers = new Map<string, Promise<AudioBuffer | null>>();
  private readonly playing = new Map<string, AudioScheduledSourceNode>();

  constructor(private readonly d: SoundboardDeps) {}

  /** The decoded sound, fetched once; a failure is forgotten so the next call tries again. */
  buffer(url: string, ctx: AudioContext): Promise<AudioBuffer | null> {
    const known = this.buffers.get(url);
    if (known) return known;
    const loading = this.d.load(url, ctx).catch(() => {
      if (this.buffers.get(url) === loading) this.buffers.delete(url);
      return null;
    });
    this.buffers.set(url, loading);
    if (this.buffers.size > MAX_BUFFERS) this.buffers.delete(this.buffers.keys().next().value!);
    return loading;
  }

  /** Plays `url` for `userId` (null: mine, or a preview): muted users and deafness silence it unless previewing. */
  async play(url: string, volume: number, userId: Id | null, opts: { preview?: boolean } = {}): Promise<void> {
    const s = this.d.settings();
    if (!opts.preview && (this.d.deaf() || (userId && s.localMutes[userId]))) return;
    const gain = volume * (opts.preview ? 1 : s.soundboardVolume) * s.outputVolume * (userId ? (s.userVolumes[userId] ?? 1) : 1);
    if (gain <= 0) return;
    const ctx = this.d.context();
    if (!ctx) return;
    const buf = await this.buffer(url, ctx);
    if (!buf) return;
    const src = ctx.createBufferSource();
    src.buffer = buf;
    const g = ctx.createGain();
    g.gain.value = Math.min(MAX_SOUNDBOARD_GAIN, gain);
    src.connect(g).connect(this.d.output(ctx));
    const slot = opts.preview || !userId ? 'preview' : userId;
    this.playing.get(slot)?.stop();
    const release = this.d.hold();
    try {
      src.start();
    } catch (error) {
      // A source that never started never ends: its hold would keep the context running for good,
      // and the next sound of its slot would fail stopping it.
      release();
      throw error;
    }
    this.playing.set(slot, src);
    src.onended = () => {
      release();
      if (this.playing.get(slot) === src) this.playing.delete(slot);
    };
  }
}

async function fetchSound(url: string, ctx: AudioContext): Promise<AudioBuffer> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`sound ${res.status}`);
  return ctx.decodeAudioData(await res.arrayBuffer());
}

const soundboard = new SoundboardPlayer({
  context: sharedAudioContext,
  hold: () => holdSharedAudioContext()?.release ?? (() => {}),
  output: soundOutput,
  settings: () => voiceSettingsStore.getState(),
  deaf: () => {
    const st = voiceStateStore.getState();
    const me = appStore.getState().me?.id;
    return st.selfDeaf || !!(me && st.states[me]?.serverDeaf);
  },
  load: fetchSound,
});

/** An interface sound at the user's sound volume; errors are swallowed. */
export function playSound(name: SoundName): void {
  try {
    const volume = soundVolume(name, voiceSettingsStore.getState());
    const ctx = volume > 0 ? sharedAudioContext() : null;
    if (ctx) synthSound(ctx, soundOutput(ctx), name, volume);
  } catch {
    // A sound is never worth an error.
  }
}

export function playSoundboardSound(url: string, volume: number, userId: Id | null, opts: { preview?: boolean } = {}): void {
  void soundboard.play(url, volume, userId, opts).catch(() => {});
}

/** A user's entrance sound when they have one and entrance sounds are on; else the named sound. */
export function playEntrance(userId: Id | null, fallback: SoundName): void {
  const app = appStore.getState();
  const user = userId ? app.users[userId] : app.me;
  const url = user?.joinSoundUrl;
  if (url && voiceSettingsStore.getState().joinSounds) playSoundboardSound(url, 1, userId);
  else playSound(fallback);
}
