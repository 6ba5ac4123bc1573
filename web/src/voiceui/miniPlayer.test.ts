import { afterEach, describe, expect, it } from 'vitest';
import { initialVoiceState, type SpeakingData, type VoiceStateData } from '../voice/voiceStateStore';
import { miniContent, nearestCorner, readCorner, saveCorner } from './miniPlayer';

type Seen = VoiceStateData & SpeakingData;
const state = (over: Partial<Seen>): Seen => ({ ...initialVoiceState, speaking: {}, ...over });
const streams = (...ids: string[]) => ids.map((userId) => ({ userId, hasAudio: false }));

describe('what the mini player shows', () => {
  it('prefers the focused watched share, then the first watched, then cameras with speakers first and mine last', () => {
    const rows: [Partial<Seen>, ReturnType<typeof miniContent>][] = [
      [
        { streams: streams('a', 'b'), watching: { a: true, b: true }, focused: 'b' },
        { kind: 'share', userId: 'b' },
      ],
      [
        { streams: streams('a', 'b'), watching: { b: true }, focused: 'a' },
        { kind: 'share', userId: 'b' },
      ],
      [
        { streams: streams('me'), focused: 'me' },
        { kind: 'share', userId: 'me' },
      ],
      // A watch of a share that is gone shows nothing of it.
      [{ streams: [], watching: { a: true }, cameras: {} }, null],
      [
        { cameras: { me: true, x: true, y: true, z: true, w: true }, speaking: { z: true } },
        { kind: 'cameras', userIds: ['z', 'x', 'y', 'w'] },
      ],
      [
        { cameras: { me: true, x: true }, speaking: { me: true } },
        { kind: 'cameras', userIds: ['x', 'me'] },
      ],
      // Two speakers keep the cameras' order between them, ahead of the others.
      [
        { cameras: { me: true, x: true, y: true, z: true, w: true }, speaking: { w: true, y: true } },
        { kind: 'cameras', userIds: ['y', 'w', 'x', 'z'] },
      ],
    ];
    for (const [over, want] of rows)
      expect(miniContent(state(over), over.speaking ?? {}, 'me'), JSON.stringify(over)).toEqual(want);
  });
});

describe('the mini player’s corner', () => {
  afterEach(() => localStorage.clear());

  it('snaps to the corner nearest its centre and reads anything unknown as bottom right', () => {
    expect(nearestCorner(10, 10, 1000, 800)).toBe('tl');
    expect(nearestCorner(900, 10, 1000, 800)).toBe('tr');
    expect(nearestCorner(10, 700, 1000, 800)).toBe('bl');
    expect(nearestCorner(500, 400, 1000, 800)).toBe('br');
    expect(readCorner()).toBe('br');
    saveCorner('tl');
    expect(readCorner()).toBe('tl');
    localStorage.setItem('qn.miniCorner', '"tl"');
    expect(readCorner()).toBe('br');
  });
});
