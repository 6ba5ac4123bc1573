import { useEffect, useState } from 'react';
import { WifiOff } from 'lucide-react';
import { TitleBar } from '../titlebar/TitleBar';
import {
  firstTipIndex,
  isTroubleStatus,
  nextTipIndex,
  retryOffer,
  splashTips,
  statusLineOf,
  TIP_REVEAL_MS,
  TIP_ROTATE_MS,
  type SplashStatus,
} from './tips';
import css from './Splash.module.css';

export type { SplashStatus } from './tips';

export interface SplashProps {
  status?: SplashStatus;
  /** What the server said, shown while the status is "serverError". */
  serverError?: string | null;
  /** Offered as "Retry now" while the status is "retrying", "slow", "serverError" or "unreadable". */
  onRetry?: () => void;
  /** The wait a rate limit asked for runs (the status line counts it down): "Retry now" shows disabled until it ends. */
  rateLimited?: boolean;
  /** Offered as "Sign out" while the status is "unreadable": another account may be readable. */
  onSignOut?: () => void;
  /** Offered by the update flow while a launch update runs. */
  onSkip?: () => void;
}

/** The rotating tip: hidden for the first 700 ms, then a new tip every 5 s from mount. */
function useTip(): { index: number; shown: boolean } {
  const [index, setIndex] = useState(() => firstTipIndex());
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const reveal = window.setTimeout(() => setShown(true), TIP_REVEAL_MS);
    const rotate = window.setInterval(() => setIndex(nextTipIndex), TIP_ROTATE_MS);
    return () => {
      window.clearTimeout(reveal);
      window.clearInterval(rotate);
    };
  }, []);
  return { index, shown };
}

function StatusLine({ status, serverError }: { status: SplashStatus; serverError?: string | null }) {
  if (status === 'updating') return null; // the update flow draws its own line and progress
  return (
    <p className={css.status} data-status={status}>
      {status === 'offline' ? <WifiOff size={14} aria-hidden="true" className={css.statusIcon} /> : null}
      {statusLineOf(status, serverError)}
    </p>
  );
}

/** The start-up screen shown by every waiting state. */
export function Splash({ status = 'starting', serverError, onRetry, rateLimited = false, onSignOut }: SplashProps) {
  const tip = useTip();
  const trouble = isTroubleStatus(status);
  const retry = onRetry ? retryOffer(status, rateLimited) : null;
  return (
    <div className={css.splash}>
      <TitleBar />
      <div className={css.stage} role="status" aria-live="polite" data-trouble={trouble || undefined}>
        <div className={css.mark}>
          <svg className={css.ring} viewBox="0 0 120 120" aria-hidden="true" data-keep-motion="splash-ring">
            <circle className={css.track} cx="60" cy="60" r="56" pathLength={100} />
            <circle className={css.arc} cx="60" cy="60" r="56" pathLength={100} data-keep-motion="splash-ring" />
          </svg>
          <img className={css.logo} src="/logo.svg" width={64} height={64} alt="" draggable={false} />
        </div>
        <div className={css.wordmark}>
          <div className={css.name}>
            Vel<span className={css.accentLetter}>k</span>o
          </div>
          <div className={css.script} dir="rtl" lang="he">
            ולקו
          </div>
        </div>
        <StatusLine status={status} serverError={serverError} />
        {retry ? (
          // aria-disabled, not disabled: a focused "Retry now" keeps the keyboard focus through the wait.
          <button
            type="button"
            className={css.retry}
            aria-disabled={retry === 'held' || undefined}
            onClick={retry === 'held' ? undefined : onRetry}
          >
            Retry now
          </button>
        ) : null}
        {status === 'unreadable' && onSignOut ? (
          <button type="button" className={css.retry} onClick={onSignOut}>
            Sign out
          </button>
        ) : null}
        {tip.shown && status !== 'updating' ? (
          <div key={tip.index} className={css.tip} data-testid="splash-tip">
            <span className={css.tipLabel}>Tip</span>
            <span>{splashTips[tip.index]}</span>
          </div>
        ) : null}
      </div>
    </div>
  );
}
