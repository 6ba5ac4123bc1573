import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { perfMark, perfMarks, recordRenderTime, renderStats, resetPerfForTests, watchFps, RENDER_RING_SIZE } from './perf';

beforeEach(() => resetPerfForTests());

describe('performance probes', () => {
  it('a mark records the clock and a later mark of the same name overwrites it', () => {
    const now = vi.spyOn(performance, 'now').mockReturnValue(120);
    perfMark('first-screen');
    now.mockReturnValue(480);
    perfMark('first-screen');
    const copy = perfMarks();
    expect(copy).toEqual({ 'first-screen': 480 });
    copy['first-screen'] = 0;
    expect(perfMarks()['first-screen']).toBe(480);
  });

  it('render stats are zero when empty and cover only the last 60 durations', () => {
    expect(renderStats()).toEqual({ avg: 0, max: 0 });
    recordRenderTime(100); // pushed out by the 60 below
    for (let i = 0; i < RENDER_RING_SIZE; i++) recordRenderTime(i % 2 === 0 ? 2 : 4);
    expect(renderStats()).toEqual({ avg: 3, max: 4 });
  });
});

describe('watchFps', () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.spyOn(performance, 'now').mockReturnValue(0);
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', vi.fn());
  });
  afterEach(() => vi.unstubAllGlobals());

  const runFrameAt = (t: number) => frames[frames.length - 1](t);

  it('reports round(frames × 1000 / elapsed) once a second has passed, then counts afresh', () => {
    const report = vi.fn();
    watchFps(report);
    for (let i = 1; i <= 59; i++) runFrameAt(i * 16.7); // 59 frames, 985 ms: no report yet
    expect(report).not.toHaveBeenCalled();
    runFrameAt(1002); // the 60th frame, 1002 ms
    expect(report).toHaveBeenCalledWith(60);
    for (let i = 1; i <= 30; i++) runFrameAt(1002 + i * 40); // 30 frames over 1200 ms
    expect(report).toHaveBeenLastCalledWith(25);
  });

  it('the stop function cancels the pending frame request', () => {
    const stop = watchFps(() => {});
    stop();
    expect(cancelAnimationFrame).toHaveBeenCalledTimes(1);
  });
});
