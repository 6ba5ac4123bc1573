import { describe, expect, it } from 'vitest';
import type { StreamDefaults } from '../voice/voiceSettings';
import { chooseSound, chosenSound, initialShareChoice } from './shareSound';

const stream = (patch: Partial<StreamDefaults> = {}): StreamDefaults => ({ height: 1080, fps: 30, audio: true, ...patch });

describe('the share popover’s sound choice', () => {
  it.each([
    { name: 'shell, nothing stored: all but Velko', native: true, stored: stream(), from: { kind: 'system' } },
    { name: 'browser, nothing stored: left as it is', native: false, stored: stream(), from: undefined },
    {
      name: 'shell, an app stored: kept',
      native: true,
      stored: stream({ audioFrom: { kind: 'app', name: 'Alpha' } }),
      from: { kind: 'app', name: 'Alpha' },
    },
    {
      name: 'shell, no sound stored: kept',
      native: true,
      stored: stream({ audio: false, audioFrom: { kind: 'none' } }),
      from: { kind: 'none' },
    },
  ])('starts from the setting ($name)', ({ native, stored, from }) => {
    const before = structuredClone(stored);
    expect(initialShareChoice(stored, native).audioFrom).toEqual(from);
    expect(stored).toEqual(before);
  });

  it.each([
    { source: { kind: 'none' } as const, audio: false, shown: 'none' },
    { source: { kind: 'system' } as const, audio: true, shown: 'system' },
    { source: { kind: 'app', name: 'Alpha' } as const, audio: true, shown: { app: 'Alpha' } },
  ])('choosing $source.kind sets audio to $audio and shows as chosen', ({ source, audio, shown }) => {
    const picked = { ...stream({ audio: !audio }), ...chooseSound(source) };
    expect(picked.audio).toBe(audio);
    expect(chosenSound(picked)).toEqual(shown);
  });

  it('a stored app with sound switched off shows as "No sound", so Go live never shares it', () => {
    expect(chosenSound(stream({ audio: false, audioFrom: { kind: 'app', name: 'Alpha' } }))).toBe('none');
  });
});
