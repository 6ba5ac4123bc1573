import { describe, expect, it } from 'vitest';
import { overlayRows, type OverlayReadings } from './rows';

const quiet: OverlayReadings = {
  connection: 'connected',
  latencyMs: null,
  eventsPerSec: 0,
  reconnects: 0,
  fps: 0,
  heapMb: null,
  longTasks: 0,
  render: { avg: 0, max: 0 },
  messagesInMemory: null,
  outbox: null,
  users: 3,
  channels: 7,
  firstScreenMs: null,
  version: '0.19.2',
  platform: 'linux',
};

const row = (r: Partial<OverlayReadings>, label: string) => overlayRows({ ...quiet, ...r }).find((x) => x.label === label)!;

describe('developer overlay rows', () => {
  it('lists the thirteen rows in order with their empty values', () => {
    expect(overlayRows(quiet).map((r) => [r.label, r.value])).toEqual([
      ['WebSocket', 'connected'],
      ['Latency', '—'],
      ['Events/sec', '0'],
      ['Reconnects', '0'],
      ['FPS', '0'],
      ['JS heap', 'n/a'],
      ['Long tasks', '0'],
      ['List render', '—'],
      ['Messages in memory', '—'],
      ['Outbox', '—'],
      ['Users / channels', '3 / 7'],
      ['Startup (first screen)', '—'],
      ['Client', 'v0.19.2 · linux'],
    ]);
  });

  it.each<[string, Partial<OverlayReadings>, string, string]>([
    ['WebSocket', { connection: 'reconnecting' }, 'reconnecting', 'warn'],
    ['Latency', { latencyMs: 200 }, '200 ms', 'ok'],
    ['Latency', { latencyMs: 201 }, '201 ms', 'warn'],
    ['FPS', { fps: 49 }, '49', 'warn'],
    ['FPS', { fps: 50 }, '50', 'ok'],
    ['List render', { render: { avg: 3.04, max: 16 } }, '3.0 ms avg · 16.0 max', 'ok'],
    ['List render', { render: { avg: 5.25, max: 16.5 } }, '5.3 ms avg · 16.5 max', 'warn'],
    ['JS heap', { heapMb: 42 }, '42 MB', 'plain'],
    ['Startup (first screen)', { firstScreenMs: 812.6 }, '813 ms', 'plain'],
  ])('%s with %j shows %s (%s)', (label, readings, value, tone) => {
    expect(row(readings, label)).toEqual({ label, value, tone });
  });
});
