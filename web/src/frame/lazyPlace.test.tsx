import { act, render, screen } from '@testing-library/react';
import { Component, useLayoutEffect, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { lazyPlace, opensPlace, preloadAfterPaint, preloadLazyPlaces } from './lazyPlace';
import { registerFrameSlot } from './slots';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** Resolves in a task after the next animation frame, as the frame's paint is out by then. */
const nextPaint = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 10)));

const Zone = ({ children }: { children?: ReactNode }) => <div data-testid="zone">{children}</div>;

describe('lazyPlace', () => {
  it('draws nothing while its code loads, then the place', async () => {
    const load = deferred<typeof Zone>();
    const Place = lazyPlace(() => load.promise, { load: 'onUse' });
    const { container } = render(<Place>Lounge</Place>);
    expect(container.textContent).toBe('');
    await act(async () => load.resolve(Zone));
    expect(screen.getByTestId('zone').textContent).toBe('Lounge');
    // Once its code is in, a place is drawn in the render that mounts it (no empty frame first).
    const again = render(<Place>Den</Place>);
    expect(again.container.textContent).toBe('Den');
  });

  // Starting a load writes the chunk's style sheets and preloads into the
  // document: in the task that draws the frame it only delays that paint.
  it.each(['withFrame', 'whenIdle'] as const)(
    'a %s place drawn with the frame starts loading once that frame is painted',
    async (when) => {
      let calls = 0;
      const Place = lazyPlace(() => (calls++, Promise.resolve(Zone)), { load: when });
      render(<Place>Lounge</Place>);
      expect(calls).toBe(0);
      await act(nextPaint);
      expect(calls).toBe(1);
      expect(screen.getByTestId('zone').textContent).toBe('Lounge');
    },
  );

  it('the frame preloads its first screen after its paint; a place a person opens loads at once', async () => {
    const calls = { frame: 0, used: 0 };
    lazyPlace(() => (calls.frame++, Promise.resolve(Zone)), { load: 'withFrame' });
    const Used = lazyPlace(() => (calls.used++, Promise.resolve(Zone)), { load: 'onUse' });
    preloadAfterPaint();
    render(<Used />);
    expect(calls).toEqual({ frame: 0, used: 1 });
    await act(nextPaint);
    expect(calls).toEqual({ frame: 1, used: 1 });
  });

  it('hands a failed load to the nearest error boundary', async () => {
    class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
      state = { error: null as string | null };
      static getDerivedStateFromError(e: Error) {
        return { error: e.message };
      }
      render() {
        return this.state.error ?? this.props.children;
      }
    }
    const Place = lazyPlace(() => Promise.reject(new Error('chunk missing')), { load: 'onUse' });
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { container } = render(
      <Boundary>
        <Place />
      </Boundary>,
    );
    await act(async () => {});
    quiet.mockRestore();
    expect(container.textContent).toBe('chunk missing');
  });

  it('loads each place at its moment (frame, idle, first use); a failed load is tried again', async () => {
    const calls = { frame: 0, idle: 0, used: 0 };
    let fail = true;
    lazyPlace(
      () => {
        calls.frame++;
        if (fail) return Promise.reject(new Error('chunk missing'));
        return Promise.resolve(Zone);
      },
      { load: 'withFrame' },
    );
    lazyPlace(() => (calls.idle++, Promise.resolve(Zone)));
    lazyPlace(() => (calls.used++, Promise.resolve(Zone)), { load: 'onUse' });
    preloadLazyPlaces('withFrame');
    await act(async () => {});
    expect(calls).toEqual({ frame: 1, idle: 0, used: 0 });
    fail = false;
    preloadLazyPlaces('withFrame');
    await act(async () => {});
    preloadLazyPlaces('withFrame');
    preloadLazyPlaces('whenIdle');
    preloadLazyPlaces('whenIdle');
    expect(calls).toEqual({ frame: 2, idle: 1, used: 0 });
  });

  it('a place loaded on use starts loading when its opener is pointed at or focused, once, and draws at once when opened', async () => {
    let loads = 0;
    const load = deferred<typeof Zone>();
    const Place = lazyPlace(() => (loads++, load.promise), { load: 'onUse' });
    const opener = opensPlace('VoiceDock');
    opener.onPointerEnter(); // nothing in the place yet: nothing to load
    const unregister = registerFrameSlot('VoiceDock', Place);
    expect(loads).toBe(0);
    opener.onPointerEnter();
    opener.onFocus();
    expect(loads).toBe(1);
    await act(async () => load.resolve(Zone));
    // Opened after the load: drawn in the render that mounts it.
    const { container } = render(<Place>Den</Place>);
    expect(container.textContent).toBe('Den');
    unregister();
  });

  it('a failed load started by intent is tried again when the place is opened', async () => {
    let fail = true;
    let loads = 0;
    const Place = lazyPlace(() => (loads++, fail ? Promise.reject(new Error('offline')) : Promise.resolve(Zone)), {
      load: 'onUse',
    });
    const unregister = registerFrameSlot('VoiceDock', Place);
    opensPlace('VoiceDock').onFocus();
    await act(async () => {});
    fail = false;
    render(<Place />);
    await act(async () => {});
    expect(loads).toBe(2);
    expect(screen.getByTestId('zone')).toBeTruthy();
    unregister();
  });
});

describe('lazyPlace outside act, as the page schedules it', () => {
  // React runs a mount's passive effects in a task after its commit. A load
  // that ends between the two (an idle preload's, or another place's of the
  // same chunk) must still get the place drawn: nothing else renders it again.
  it('draws the place whose code came between its render and its effect', async () => {
    const g = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const wasAct = g.IS_REACT_ACT_ENVIRONMENT;
    g.IS_REACT_ACT_ENVIRONMENT = false;
    const { createRoot } = await import('react-dom/client');
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    try {
      const load = deferred<typeof Zone>();
      const Place = lazyPlace(() => load.promise, { load: 'whenIdle' });
      preloadLazyPlaces('whenIdle');
      // Runs at commit, before the place's passive effect: the code comes in there.
      const Arrives = () => {
        useLayoutEffect(() => load.resolve(Zone), []);
        return null;
      };
      root.render(
        <>
          <Arrives />
          <Place>Lounge</Place>
        </>,
      );
      await vi.waitFor(() => expect(host.textContent).toBe('Lounge'), { timeout: 1000 });
    } finally {
      root.unmount();
      host.remove();
      g.IS_REACT_ACT_ENVIRONMENT = wasAct;
    }
  });
});
