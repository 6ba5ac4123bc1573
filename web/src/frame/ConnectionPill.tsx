import { CircleAlert, LogOut, WifiOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { gateway, slowServerStore, type ServerFacts } from '../gateway';
import { layoutViewport } from '../overlays/zoom';
import { readyRefusedStore } from '../session/dispatch';
import { settingsStore } from '../settings/settingsStore';
import { connectionStatus, statusLineOf, statusLines } from '../splash/tips';
import { appStore } from '../stores/appStore';
import type { ConnectionState } from '../stores/records';
import { Spinner } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { confirmLogOut } from './confirmations';
import css from './frame.module.css';

type PillLook = 'offline' | 'waiting' | 'refused';

const RETRY_TIP = 'Click to retry now';

/**
 * What the pill says for a gateway state; null while connected with the
 * session's READY applied. With its READY refused (its own user unreadable)
 * the connection is closed until a retry, and the page holds what it had before.
 * A reconnect that failed because the server was slow or answered the token
 * refresh with an error says so, as the start-up screen does. While the wait
 * a rate limit asked for runs, a click would be refused: `retry` is false and
 * the tip offers none.
 */
export function connectionPillText(
  state: ConnectionState,
  refused = false,
  answered: Partial<Pick<ServerFacts, 'slow' | 'serverError' | 'rateLimited'>> = {},
): { text: string; tip: string; look: PillLook; retry: boolean } | null {
  const retry = answered.rateLimited !== true;
  const retryTip = retry ? RETRY_TIP : '';
  if (refused) return { text: statusLines.unreadable, tip: retryTip, look: 'refused', retry };
  if (state === 'connected') return null;
  if (state === 'offline') return { text: 'Offline', tip: 'No network connection', look: 'offline', retry };
  const serverError = answered.serverError ?? null;
  const status = connectionStatus({
    connection: state,
    slow: answered.slow === true,
    serverError: serverError !== null,
    reached: false,
    refused: false,
  });
  if (status === 'slow' || status === 'serverError') {
    // The server's words may be long: the pill may cut them, its tip says them whole.
    const text = statusLineOf(status, serverError);
    return { text, tip: retry ? `${text} ${RETRY_TIP}` : text, look: 'waiting', retry };
  }
  return { text: state === 'reconnecting' ? 'Reconnecting…' : 'Connecting…', tip: retryTip, look: 'waiting', retry };
}

/**
 * Whether the last session's READY was refused: the gateway then closed it and
 * waits, idle, for a retry; the retry's connection is a wait again until its
 * own READY says otherwise.
 */
export function useReadyRefused(): boolean {
  const waitingForRetry = appStore((s) => s.connection === 'idle');
  return readyRefusedStore((s) => s.refused) && waitingForRetry;
}

/** "Retry now": after a refused READY only a new session brings another (a resume would not). */
export function retryConnection(refused: boolean): void {
  if (refused) gateway.reconnectAfresh();
  else gateway.reconnectNow();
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
 * Shown in the title bar while the gateway is not connected, or connected
 * with its READY refused (then with "Sign out" beside it); a click retries
 * now. In a narrow window it is its icon alone, the words in its name and tip.
 */
export function ConnectionPill() {
  const state = appStore((s) => s.connection);
  const slow = slowServerStore((s) => s.slow);
  const serverError = slowServerStore((s) => s.serverError);
  const rateLimited = slowServerStore((s) => s.rateLimited);
  const refused = useReadyRefused();
  const words = useRoomForWords();
  const shown = connectionPillText(state, refused, { slow, serverError, rateLimited });
  if (!shown) return null;
  const pill = (
    // aria-disabled, not disabled: a focused pill keeps the keyboard focus through a rate limit's wait.
    <button
      type="button"
      className={joinClasses(css.pill, shown.look === 'offline' ? css.pillOffline : css.pillWarn, !words && css.pillIcon)}
      aria-label={words ? undefined : shown.text}
      aria-disabled={!shown.retry || undefined}
      data-tip={words ? shown.tip : [shown.text, shown.tip].filter(Boolean).join(' ')}
      data-tip-side="bottom"
      data-no-drag=""
      onClick={shown.retry ? () => retryConnection(refused) : undefined}
    >
      {shown.look === 'offline' ? (
        <WifiOff size={12} aria-hidden="true" />
      ) : shown.look === 'refused' ? (
        <CircleAlert size={12} aria-hidden="true" />
      ) : (
        <Spinner size={11} />
      )}
      {words ? <span className={css.pillWords}>{shown.text}</span> : null}
    </button>
  );
  if (shown.look !== 'refused') return pill;
  // As on the start-up screen: another account may be readable. It asks first when messages are unsent.
  return (
    <>
      {pill}
      <button
        type="button"
        className={joinClasses(css.pill, css.pillWarn, !words && css.pillIcon)}
        aria-label={words ? undefined : 'Sign out'}
        data-tip={words ? undefined : 'Sign out'}
        data-tip-side="bottom"
        data-no-drag=""
        onClick={confirmLogOut}
      >
        {words ? 'Sign out' : <LogOut size={12} aria-hidden="true" />}
      </button>
    </>
  );
}
