// The developer overlay ("Diagnostics"). Its own lazily loaded module: the
// frame mounts it only while the showDevOverlay setting is on.
import { useEffect, useReducer, useState } from 'react';
import { X } from 'lucide-react';
import { appVersion, clientPlatform } from '../native';
import { gateway } from '../gateway';
import { feature } from '../features/registry';
import { appStore } from '../stores';
import { settingsStore } from '../settings/settingsStore';
import { heapMb, longTaskCount, perfMarks, renderStats, watchFps } from './perf';
import { overlayRows, type OverlayReadings } from './rows';
import css from './DebugOverlay.module.css';

/** Everything the overlay shows, read from the stores at this moment. */
export function readOverlay(fps: number): OverlayReadings {
  const app = appStore.getState();
  const firstScreen = perfMarks()['first-screen'];
  const messages = feature('messages')?.memoryCounts();
  return {
    connection: app.connection,
    latencyMs: gateway.stats.latencyMs,
    eventsPerSec: gateway.stats.eventsPerSec,
    reconnects: gateway.stats.reconnects,
    fps,
    heapMb: heapMb(),
    longTasks: longTaskCount(),
    render: renderStats(),
    messagesInMemory: messages?.messages ?? null,
    outbox: messages?.outbox ?? null,
    users: Object.keys(app.users).length,
    channels: Object.keys(app.channels).length,
    firstScreenMs: firstScreen ?? null,
    version: appVersion,
    platform: clientPlatform,
  };
}

export default function DebugOverlay() {
  const [fps, setFps] = useState(0);
  const [, tick] = useReducer((n: number) => n + 1, 0);
  // Redrawn once a second (and on connection changes) instead of on every store change.
  appStore((s) => s.connection);

  useEffect(() => watchFps(setFps), []);
  useEffect(() => {
    const timer = window.setInterval(tick, 1000);
    return () => window.clearInterval(timer);
  }, []);

  const rows = overlayRows(readOverlay(fps));
  return (
    <div className={css.overlay} role="status" aria-label="Developer overlay">
      <div className={css.header}>
        <span>Diagnostics</span>
        <button
          type="button"
          className={css.close}
          aria-label="Close developer overlay"
          onClick={() => settingsStore.getState().set('showDevOverlay', false)}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </div>
      {rows.map((row) => (
        <div key={row.label} className={css.row}>
          <span className={css.label}>{row.label}</span>
          <span className={css.value} data-tone={row.tone}>
            {row.value}
          </span>
        </div>
      ))}
    </div>
  );
}

export { DebugOverlay };
