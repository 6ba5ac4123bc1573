import { describe, expect, it } from 'vitest';
import type { VoiceState } from '../stores/records';
import { isolatedList } from '../test/names';
import type { ViewerReport } from '../voice/voiceStateStore';
import { reactionPlacement, reportLine, streamViewers, viewerHealth, viewersTooltip } from './streamLogic';

const report = (over: Partial<ViewerReport>): ViewerReport => ({
  quality: 'auto',
  fps: 30,
  kbps: 2400,
  loss: 0,
  height: 720,
  at: 0,
  ...over,
});

describe('a viewer seen by the streamer', () => {
  it('rates health by loss and frame rate, unknown once stale or unknown', () => {
    const rows: [Partial<ViewerReport>, number, string][] = [
      [{}, 9_999, 'good'],
      [{}, 10_000, 'unknown'],
      [{ loss: 1.6 }, 0, 'ok'],
      [{ fps: 19 }, 0, 'ok'],
      [{ loss: 5.1 }, 0, 'bad'],
      [{ fps: 9 }, 0, 'bad'],
      [{ loss: NaN }, 0, 'unknown'],
    ];
    for (const [over, now, health] of rows) expect(viewerHealth(report(over), now), JSON.stringify(over)).toBe(health);
    expect(viewerHealth(undefined, 0)).toBe('unknown');
  });

  it('lists size, rate, bit rate, loss from 0.5 % and a picked quality; unknown numbers as dashes', () => {
    expect(reportLine(report({}))).toBe('720p · 30 fps · 2.4 Mbps');
    expect(reportLine(report({ loss: 8, quality: 'saver', height: 360, fps: 29.6 }))).toBe(
      '360p · 30 fps · 2.4 Mbps · 8.0% loss · picked Data saver',
    );
    expect(reportLine(report({ loss: 0.49 }))).toBe('720p · 30 fps · 2.4 Mbps');
    expect(reportLine(report({ height: NaN, fps: Infinity, kbps: NaN }))).toBe('— · — fps · — Mbps');
  });

  it('names at most 12 watchers in the tooltip', () => {
    const names = Array.from({ length: 14 }, (_, i) => `n${i}`);
    expect(viewersTooltip(names.slice(0, 2))).toBe('Watching: \u2068n0\u2069, \u2068n1\u2069');
    expect(viewersTooltip(names)).toBe(`Watching: ${isolatedList(...names.slice(0, 12))} and 2 more`);
  });
});

describe('stream viewers and reactions', () => {
  it('counts only people in the streamer’s channel who watch the streamer, by join time', () => {
    const st = (userId: string, channelId: string, joinedAt: number, watching: string[]) =>
      ({ userId, channelId, joinedAt, watching }) as VoiceState;
    const states = [
      st('s', 'c1', 1, []),
      st('b', 'c1', 5, ['s']),
      st('a', 'c1', 3, ['s']),
      st('x', 'c2', 2, ['s']),
      st('y', 'c1', 4, []),
    ];
    expect(streamViewers(states, 's').map((v) => v.userId)).toEqual(['a', 'b']);
    expect(streamViewers(states, 'nobody')).toEqual([]);
  });

  it('places a reaction by its id alone, within the stated ranges', () => {
    expect(reactionPlacement(7)).toEqual(reactionPlacement(7));
    for (let id = 1; id < 200; id++) {
      const p = reactionPlacement(id);
      expect(p.leftPct).toBeGreaterThanOrEqual(60);
      expect(p.leftPct).toBeLessThan(88);
      expect(Math.abs(p.swayPx)).toBeLessThanOrEqual(35);
      expect(Math.abs(p.tiltDeg)).toBeLessThanOrEqual(18);
      expect(p.durationMs).toBeGreaterThanOrEqual(2100);
      expect(p.durationMs).toBeLessThan(2600);
    }
  });
});
