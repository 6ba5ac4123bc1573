import { afterEach, describe, expect, it } from 'vitest';
import { Profiler } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { appStore } from '../stores';
import { initialVoiceState, speakingStore, voiceStateActions, voiceStateStore } from '../voice/voiceStateStore';
import { markSpeaking } from './speakingMarks';
import { VoiceAvatar } from './VoiceBits';

afterEach(() => {
  cleanup();
  voiceStateStore.setState({ ...initialVoiceState });
  speakingStore.setState({ speaking: {} });
  appStore.setState({ users: {} });
});

const speaks = (el: Element | null | undefined) => el?.hasAttribute('data-speaking') ?? false;
const flip = (flags: Record<string, boolean>) => act(() => voiceStateActions.setSpeakingMany(flags));

describe('speaking rings', () => {
  it('follow each person’s flag on every avatar that rings, without rendering anything', () => {
    const renders: string[] = [];
    const { container } = render(
      <Profiler id="stage" onRender={(_id, phase) => renders.push(phase)}>
        {/* u1 on the stage and in the sidebar; u3's avatar never rings. */}
        <div data-for="u1">
          <VoiceAvatar userId="u1" size={72} />
        </div>
        <div data-for="u1">
          <VoiceAvatar userId="u1" size={22} />
        </div>
        <div data-for="u2">
          <VoiceAvatar userId="u2" size={22} />
        </div>
        <div data-for="u3">
          <VoiceAvatar userId="u3" size={22} ring={false} />
        </div>
      </Profiler>,
    );
    const marks = (u: string) => [...container.querySelectorAll(`[data-for="${u}"] > span`)].map(speaks);
    expect(renders).toEqual(['mount']);
    const steps: [Record<string, boolean>, Record<string, boolean[]>][] = [
      [
        { u1: true, u3: true },
        { u1: [true, true], u2: [false], u3: [false] },
      ],
      [{ u2: true }, { u1: [true, true], u2: [true], u3: [false] }],
      [
        { u1: false, u2: true },
        { u1: [false, false], u2: [true], u3: [false] },
      ],
    ];
    for (const [flags, want] of steps) {
      flip(flags);
      expect({ u1: marks('u1'), u2: marks('u2'), u3: marks('u3') }).toEqual(want);
    }
    // Leaving the call drops every flag at once.
    act(() => voiceStateActions.clearSpeaking());
    expect(marks('u2')).toEqual([false]);
    expect(renders).toEqual(['mount']);
  });

  it('plays a moving avatar only while its person speaks', () => {
    appStore.setState({ users: { u1: { id: 'u1', username: 'mira', avatarAnimatedUrl: 'https://x/a.gif' } as never } });
    const { container } = render(<VoiceAvatar userId="u1" size={72} />);
    const playing = () => container.querySelector('[data-playing]') !== null;
    expect(playing()).toBe(false);
    flip({ u1: true });
    expect(playing()).toBe(true);
    flip({ u1: false });
    expect(playing()).toBe(false);
  });

  it('marks from the flag at the time of marking and lets go of an element once undone', () => {
    voiceStateActions.setSpeaking('u1', true);
    const [a, b] = [document.createElement('div'), document.createElement('div')];
    const undoA = markSpeaking('u1', a);
    const undoB = markSpeaking('u1', b);
    expect([speaks(a), speaks(b)]).toEqual([true, true]);
    undoA();
    voiceStateActions.setSpeaking('u1', false);
    expect([speaks(a), speaks(b)]).toEqual([true, false]);
    undoB();
    // With nothing marked, the store is no longer watched; marking again starts over.
    voiceStateActions.setSpeaking('u1', true);
    expect(speaks(b)).toBe(false);
    const undoAgain = markSpeaking('u1', b);
    expect(speaks(b)).toBe(true);
    voiceStateActions.setSpeaking('u1', false);
    expect(speaks(b)).toBe(false);
    undoAgain();
  });
});
