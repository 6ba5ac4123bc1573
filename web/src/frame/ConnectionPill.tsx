import { WifiOff } from 'lucide-react';
import { gateway } from '../gateway';
import { appStore } from '../stores/appStore';
import type { ConnectionState } from '../stores/records';
import { Spinner } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import css from './frame.module.css';

/** What the pill says for a gateway state; null while connected. */
export function connectionPillText(state: ConnectionState): { text: string; tip: string; offline: boolean } | null {
  if (state === 'connected') return null;
  if (state === 'offline') return { text: 'Offline', tip: 'No network connection', offline: true };
  return { text: state === 'reconnecting' ? 'Reconnecting…' : 'Connecting…', tip: 'Click to retry now', offline: false };
}

/** Shown in the title bar while the gateway is not connected; a click retries now. */
export function ConnectionPill() {
  const state = appStore((s) => s.connection);
  const shown = connectionPillText(state);
  if (!shown) return null;
  return (
    <button
      type="button"
      className={joinClasses(css.pill, shown.offline ? css.pillOffline : css.pillWarn)}
      data-tip={shown.tip}
      data-tip-side="bottom"
      data-no-drag=""
      onClick={() => gateway.reconnectNow()}
    >
      {shown.offline ? <WifiOff size={12} aria-hidden="true" /> : <Spinner size={11} />}
      {shown.text}
    </button>
  );
}
