import { afterEach, describe, expect, it, vi } from 'vitest';
import { Profiler } from 'react';
import { act, cleanup, render } from '@testing-library/react';
import { appStore } from '../stores';
import { initialVoiceState, speakingStore, voiceStateActions, voiceStateStore } from '../voice/voiceStateStore';
import CallMiniPlayer from './CallMiniPlayer';
import { miniContent } from './miniPlayer';

// The cameras' pictures come from the engine; the player's choice of whose is what is tested.
vi.mock('../voice/feature', () => ({ loadVoiceEngine: () => new Promise(() => {}) }));
// The rules themselves, watched: what the player hands them on each flip.
vi.mock('./miniPlayer', async (original) => {
  const rules = await original<typeof import('./miniPlayer')>();
  return { ...rules, miniContent: vi.fn(rules.miniContent) };
});
const chosen = vi.mocked(miniContent);

afterEach(() => {
  cleanup();
  voiceStateStore.setState({ ...initialVoiceState });
  speakingStore.setState({ speaking: {} });
  appStore.setState({ me: null });
  chosen.mockClear();
});

describe('the mini player', () => {
  it('shows four cameras, speakers first, and draws again only when a flip changes whose', () => {
    appStore.setState({ me: { id: 'me' } as never });
    voiceStateStore.setState({
      status: 'connected',
      channelId: 'call',
      cameras: { me: true, a: true, b: true, c: true, d: true },
    });
    const renders: string[] = [];
    const { container } = render(
      <Profiler id="mini" onRender={(_id, phase) => renders.push(phase)}>
        <CallMiniPlayer />
      </Profiler>,
    );
    const shown = () => [...container.querySelectorAll('video')].map((v) => v.dataset.cameraOf);
    expect(shown()).toEqual(['a', 'b', 'c', 'd']);
    const steps: [Record<string, boolean>, string[], number][] = [
      // d speaks: its camera comes first.
      [{ d: true }, ['d', 'a', 'b', 'c'], 2],
      // Someone without a camera, or me: the same four in the same order, nothing drawn.
      [{ x: true }, ['d', 'a', 'b', 'c'], 2],
      [{ me: true }, ['d', 'a', 'b', 'c'], 2],
      // a speaks too: speakers keep the cameras' order among themselves.
      [{ a: true }, ['a', 'd', 'b', 'c'], 3],
    ];
    for (const [flags, want, drawn] of steps) {
      act(() => voiceStateActions.setSpeakingMany(flags));
      expect(shown(), JSON.stringify(flags)).toEqual(want);
      expect(renders.length, JSON.stringify(flags)).toBe(drawn);
    }
  });

  it('orders the cameras from the stores as they are: a flip copies neither the voice state nor the flags', () => {
    appStore.setState({ me: { id: 'me' } as never });
    voiceStateStore.setState({ status: 'connected', channelId: 'call', cameras: { me: true, a: true, b: true } });
    render(<CallMiniPlayer />);
    for (const flags of [{ b: true }, { x: true }, { b: false, a: true }] as Record<string, boolean>[]) {
      chosen.mockClear();
      act(() => voiceStateActions.setSpeakingMany(flags));
      expect(chosen.mock.calls.length, JSON.stringify(flags)).toBeGreaterThan(0);
      for (const [state, speaking] of chosen.mock.calls) {
        expect(state, JSON.stringify(flags)).toBe(voiceStateStore.getState());
        expect(speaking, JSON.stringify(flags)).toBe(speakingStore.getState().speaking);
      }
    }
  });
});
