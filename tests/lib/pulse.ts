// A sound server for a test world: PulseAudio with one null sink
// ("Speakers", 48 kHz) in the world's XDG_RUNTIME_DIR, so the shell, its web
// engine and the test's players all reach it; players are copies of Debian's
// pacat under names of their own, playing tones the test writes.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { Managed, run } from './procs.ts';
import { waitUntil } from './cdp.ts';
import type { World } from './world.ts';

export const RATE = 48_000;

/** Starts the daemon in the world and waits until it answers. */
export async function startPulse(world: World): Promise<Managed> {
  const daemon = world.adopt(
    new Managed(
      'pulseaudio',
      'pulseaudio',
      [
        '-n',
        '--daemonize=no',
        '--exit-idle-time=-1',
        '--log-target=stderr',
        '-L',
        'module-native-protocol-unix',
        '-L',
        `module-null-sink sink_name=Speakers rate=${RATE}`,
      ],
      { env: world.env },
    ),
  );
  await waitUntil(async () => (await pactl(world, 'info')).code === 0, { timeoutMs: 15_000, what: 'PulseAudio to answer' });
  return daemon;
}

/**
 * Adds a microphone a test can speak into: a null sink "Feed" whose monitor, remapped
 * as the source "Mic" (the engine lists neither monitors nor null sources), is the
 * default source; "Speakers" stays the default sink.
 */
export async function addFeedMicrophone(world: World): Promise<void> {
  for (const args of [
    ['module-null-sink', 'sink_name=Feed', `rate=${RATE}`],
    ['module-remap-source', 'master=Feed.monitor', 'source_name=Mic', 'source_properties=device.description=Mic'],
  ]) {
    const r = await pactl(world, 'load-module', ...args);
    if (r.code !== 0) throw new Error(`pactl load-module ${args[0]}: ${r.stderr}`);
  }
  await pactl(world, 'set-default-sink', 'Speakers');
  await pactl(world, 'set-default-source', 'Mic');
}

export function pactl(world: World, ...args: string[]) {
  return run('pactl', args, { env: world.env, timeoutMs: 5000 });
}

/**
 * The sound server's own recording of one program's stream (sink input
 * `index`): raw s16le stereo at RATE in 20 ms fragments on its stdout, the
 * reference that shared app sound is measured against.
 */
export function recordStream(world: World, index: string): ChildProcessWithoutNullStreams {
  return spawn(
    'parec',
    [`--monitor-stream=${index}`, '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=2', '--latency-msec=20'],
    { env: world.env },
  );
}

/** Recording streams the server has now (one line each). */
export async function sourceOutputs(world: World): Promise<string[]> {
  const r = await pactl(world, 'list', 'short', 'source-outputs');
  return r.stdout.split('\n').filter((l) => l.trim() !== '');
}

/** s16le stereo samples of a sine at `hz`, `seconds` long, at -12 dBFS. */
export function sineBytes(hz: number, seconds: number): Buffer {
  const frames = Math.round(seconds * RATE);
  const out = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.round(0.25 * 32767 * Math.sin((2 * Math.PI * hz * i) / RATE));
    out.writeInt16LE(v, 4 * i);
    out.writeInt16LE(v, 4 * i + 2);
  }
  return out;
}

/** A copy of pacat named `name`, so the sound server and /proc see that program. */
export async function playerProgram(world: World, name: string): Promise<string> {
  const dir = join(world.dirs.root, 'bin');
  await mkdir(dir, { recursive: true });
  const path = join(dir, name);
  await copyFile('/usr/bin/pacat', path);
  return path;
}

/** Writes a tone file and returns the arguments that make a player play it. */
export async function toneArgs(world: World, hz: number, seconds: number): Promise<string[]> {
  const file = join(world.dirs.root, `tone-${hz}-${seconds}.raw`);
  await writeFile(file, sineBytes(hz, seconds));
  return ['--playback', '--raw', `--rate=${RATE}`, '--channels=2', '--format=s16le', '--latency-msec=20', file];
}

/** Starts program `name` (a pacat copy) playing a tone; the world ends it. */
export async function playTone(world: World, name: string, hz: number, seconds = 120): Promise<Managed> {
  const program = await playerProgram(world, name);
  return world.adopt(new Managed(name, program, await toneArgs(world, hz, seconds), { env: world.env }));
}

/** Magnitude of the frequency `hz` in mono samples (Goertzel), relative to full scale. */
export function toneLevel(samples: Int16Array | number[], hz: number): number {
  const n = samples.length;
  const k = (2 * Math.PI * hz) / RATE;
  const coeff = 2 * Math.cos(k);
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < n; i++) {
    const s0 = samples[i]! / 32768 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return (2 * Math.sqrt(Math.max(power, 0))) / n;
}

export function decibels(ratio: number): number {
  return 20 * Math.log10(Math.max(ratio, 1e-12));
}
