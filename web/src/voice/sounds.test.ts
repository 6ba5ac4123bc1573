import { describe, expect, it } from 'vitest';
import { SoundboardPlayer, soundVolume, type SoundboardDeps } from './sounds';
import { voiceDefaults } from './voiceSettings';

describe('interface sound volume', () => {
  it.each([
    { sounds: true, name: 'join', want: 0.4 },
    { sounds: true, name: 'ring', want: 0.4 },
    { sounds: false, name: 'join', want: 0 },
    { sounds: false, name: 'userLeave', want: 0 },
    { sounds: false, name: 'ring', want: 0.4 },
  ] as const)('sounds $sounds: $name plays at $want', ({ sounds, name, want }) => {
    expect(soundVolume(name, { sounds, soundsVolume: 0.8, outputVolume: 0.5 })).toBeCloseTo(want);
  });
});

/**
 * A context that records the sources it started, with their gain and whether they were stopped. A clip in
 * `refused` fails to start; stopping a source that never started throws, as the engine's does.
 */
function fakeContext(refused: Set<string> = new Set()) {
  const started: { url: string; gain: number; stopped: boolean; end: () => void }[] = [];
  const ctx = {
    createBufferSource() {
      const entry = { url: '', gain: 0, stopped: false, end: () => {} };
      let running = false;
      const src = {
        buffer: null as unknown as { url: string } | null,
        onended: null as null | (() => void),
        connect: (g: { gain: { value: number } }) => {
          entry.gain = g.gain.value;
          return { connect: () => {} };
        },
        start() {
          entry.url = src.buffer!.url;
          if (refused.has(entry.url)) throw new DOMException('cannot start', 'InvalidStateError');
          running = true;
          entry.end = () => src.onended?.();
          started.push(entry);
        },
        stop() {
          if (!running) throw new DOMException('not started', 'InvalidStateError');
          entry.stopped = true;
          src.onended?.();
        },
      };
      return src;
    },
    createGain: () => ({ gain: { value: 1 }, connect: () => ({}) }),
  };
  return { ctx: ctx as unknown as AudioContext, started };
}

function player(over: Partial<ReturnType<SoundboardDeps['settings']>> = {}, deaf = false) {
  const refused = new Set<string>();
  const { ctx, started } = fakeContext(refused);
  const loads: string[] = [];
  const failing = new Set<string>();
  const holds = { held: 0 };
  const p = new SoundboardPlayer({
    context: () => ctx,
    hold: () => {
      holds.held++;
      let once = true;
      return () => void (once && ((once = false), holds.held--));
    },
    output: () => ({}) as AudioNode,
    settings: () => ({ ...voiceDefaults, soundboardVolume: 1, outputVolume: 1, ...over }),
    deaf: () => deaf,
    load: async (url) => {
      loads.push(url);
      if (failing.has(url)) throw new Error('404');
      return { url } as unknown as AudioBuffer;
    },
  });
  return { p, started, loads, failing, refused, holds };
}

describe('soundboard and entrance sounds', () => {
  it('never plays louder than 1.5, follows the user’s volume, and is silent for a locally muted user', async () => {
    const { p, started } = player({ userVolumes: { u1: 2, u2: 0.5 }, localMutes: { u3: true } });
    await p.play('a.ogg', 1, 'u1');
    await p.play('a.ogg', 1, 'u2');
    await p.play('a.ogg', 1, 'u3');
    expect(started.map((s) => s.gain)).toEqual([1.5, 0.5]);
  });

  it('deafened: silent, except a preview', async () => {
    const { p, started } = player({}, true);
    await p.play('a.ogg', 1, 'u1');
    await p.play('a.ogg', 0.7, null, { preview: true });
    expect(started.map((s) => [s.url, s.gain])).toEqual([['a.ogg', 0.7]]);
  });

  it('a second sound of one user cuts the first off; different users overlap; an ended sound frees its slot', async () => {
    const { p, started } = player();
    await p.play('a.ogg', 1, 'u1');
    await p.play('b.ogg', 1, 'u2');
    await p.play('c.ogg', 1, 'u1');
    expect(started.map((s) => s.stopped)).toEqual([true, false, false]);
    started[2].end();
    await p.play('d.ogg', 1, 'u1');
    expect(started[2].stopped).toBe(false);
  });

  it('a playing clip holds the context: released once, when it ends or the next sound of its slot stops it', async () => {
    const { p, started, holds } = player();
    await p.play('a.ogg', 1, 'u1');
    await p.play('b.ogg', 1, 'u2');
    expect(holds.held).toBe(2);
    await p.play('c.ogg', 1, 'u1');
    expect(holds.held).toBe(2);
    started[1].end();
    started[2].end();
    started[2].end();
    expect(holds.held).toBe(0);
  });

  it.each([
    { what: 'a clip that fails to start', fault: 'start' },
    { what: 'a clip that fails to load or decode', fault: 'load' },
  ] as const)('$what leaves no hold on the context, and the next sound of its slot plays', async ({ fault }) => {
    const { p, started, failing, refused, holds } = player();
    (fault === 'start' ? refused : failing).add('bad.ogg');
    await p.play('a.ogg', 1, 'u1');
    const outcome = await p.play('bad.ogg', 1, 'u1').then(
      () => 'played',
      (e: unknown) => (e as Error).name,
    );
    expect(outcome).toBe(fault === 'start' ? 'InvalidStateError' : 'played');
    expect(holds.held).toBe(fault === 'start' ? 0 : 1);
    await p.play('c.ogg', 1, 'u1');
    expect(started.map((s) => [s.url, s.stopped])).toEqual([
      ['a.ogg', true],
      ['c.ogg', false],
    ]);
    expect(holds.held).toBe(1);
    started.at(-1)!.end();
    expect(holds.held).toBe(0);
  });

  it('keeps 80 decoded sounds (the 81st evicts the first) and fetches a failed one again', async () => {
    const { p, loads, failing } = player();
    for (let i = 0; i <= 80; i++) await p.play(`s${i}.ogg`, 1, 'u1');
    expect(p.buffers.has('s0.ogg')).toBe(false);
    expect(p.buffers.size).toBe(80);
    await p.play('s1.ogg', 1, 'u1');
    expect(loads.filter((u) => u === 's1.ogg')).toHaveLength(1);

    failing.add('bad.ogg');
    await p.play('bad.ogg', 1, 'u1');
    failing.delete('bad.ogg');
    await p.play('bad.ogg', 1, 'u1');
    expect(loads.filter((u) => u === 'bad.ogg')).toHaveLength(2);
  });
});
