// The developer overlay's table, built from plain readings so it can be
// checked without React or a live gateway.
import type { ConnectionState } from '../stores';

export type RowTone = 'ok' | 'warn' | 'plain';

export interface OverlayRow {
  label: string;
  value: string;
  tone: RowTone;
}

export interface OverlayReadings {
  connection: ConnectionState;
  latencyMs: number | null;
  eventsPerSec: number;
  reconnects: number;
  fps: number;
  heapMb: number | null;
  longTasks: number;
  render: { avg: number; max: number };
  /** Null while the message cache is not part of this build. */
  messagesInMemory: number | null;
  outbox: number | null;
  users: number;
  channels: number;
  firstScreenMs: number | null;
  version: string;
  platform: string;
}

const oneDecimal = (n: number) => n.toFixed(1);

export function overlayRows(r: OverlayReadings): OverlayRow[] {
  const latencyKnown = r.latencyMs !== null;
  return [
    { label: 'WebSocket', value: r.connection, tone: r.connection === 'connected' ? 'ok' : 'warn' },
    {
      label: 'Latency',
      value: latencyKnown ? `${r.latencyMs} ms` : '—',
      tone: latencyKnown && (r.latencyMs as number) > 200 ? 'warn' : 'ok',
    },
    { label: 'Events/sec', value: String(r.eventsPerSec), tone: 'plain' },
    { label: 'Reconnects', value: String(r.reconnects), tone: 'plain' },
    { label: 'FPS', value: String(r.fps), tone: r.fps < 50 ? 'warn' : 'ok' },
    { label: 'JS heap', value: r.heapMb === null ? 'n/a' : `${r.heapMb} MB`, tone: 'plain' },
    { label: 'Long tasks', value: String(r.longTasks), tone: 'plain' },
    {
      label: 'List render',
      value: r.render.avg === 0 ? '—' : `${oneDecimal(r.render.avg)} ms avg · ${oneDecimal(r.render.max)} max`,
      tone: r.render.max > 16 ? 'warn' : 'ok',
    },
    { label: 'Messages in memory', value: r.messagesInMemory === null ? '—' : String(r.messagesInMemory), tone: 'plain' },
    { label: 'Outbox', value: r.outbox === null ? '—' : String(r.outbox), tone: 'plain' },
    { label: 'Users / channels', value: `${r.users} / ${r.channels}`, tone: 'plain' },
    {
      label: 'Startup (first screen)',
      value: r.firstScreenMs === null ? '—' : `${Math.round(r.firstScreenMs)} ms`,
      tone: 'plain',
    },
    { label: 'Client', value: `v${r.version} · ${r.platform}`, tone: 'plain' },
  ];
}
