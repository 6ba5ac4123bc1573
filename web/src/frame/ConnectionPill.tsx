import { WifiOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { gateway } from '../gateway';
import { layoutViewport } from '../overlays/zoom';
import { settingsStore } from '../settings/settingsStore';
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

/**
 * The narrowest window, in layout pixels, where the pill's words leave the
 * Space tabs as much room as the smallest window gives them without the pill.
 * The title bar's slots ask for 560 + 360 px and the right slot for the rest;
 * below this the words would take their width mostly from the Space tab row
 * (which gives way alongside the centre) and leave it less than one tab.
 */
const WORDS_MIN_WIDTH = 1080;

/** Whether the window is wide enough for the pill's words; follows resizes and the UI scale. */
function useRoomForWords(): boolean {
  const scale = settingsStore((s) => s.uiScale);
  const [width, setWidth] = useState(() => layoutViewport().width);
  useEffect(() => {
    const update = () => setWidth(layoutViewport().width);
    update();
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, [scale]);
  return width >= WORDS_MIN_WIDTH;
}

/**
 * Shown in the title bar while the gateway is not connected; a click retries
 * now. In a narrow window it is its icon alone, the words in its name and tip.
 */
export function ConnectionPill() {
  const state = appStore((s) => s.connection);
  const words = useRoomForWords();
  const shown = connectionPillText(state);
  if (!shown) return null;
  return (
    <button
      type="button"
      className={joinClasses(css.pill, shown.offline ? css.pillOffline : css.pillWarn, !words && css.pillIcon)}
      aria-label={words ? undefined : shown.text}
      data-tip={words ? shown.tip : `${shown.text} ${shown.tip}`}
      data-tip-side="bottom"
      data-no-drag=""
      onClick={() => gateway.reconnectNow()}
    >
      {shown.offline ? <WifiOff size={12} aria-hidden="true" /> : <Spinner size={11} />}
      {words ? shown.text : null}
    </button>
  );
}
