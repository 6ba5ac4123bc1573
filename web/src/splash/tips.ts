// The splash screen's texts and its tip schedule, kept free of React so the
// timing rules can be tested on their own.
import type { ConnectionState } from '../stores/records';

export type SplashStatus =
  'starting' | 'connecting' | 'retrying' | 'slow' | 'serverError' | 'offline' | 'unreadable' | 'updating';

export const splashTips: readonly string[] = [
  'Press Ctrl+K to jump to any channel, conversation or friend.',
  'Press ↑ in an empty message box to edit your last message.',
  'Hold Shift while deleting a message to skip the confirmation.',
  'Right-click almost anything for more options.',
  'Drag Space tabs to reorder them.',
  'Messages you send while offline are delivered when you reconnect.',
  'Alt+↑ / Alt+↓ moves between channels. Add Shift for unread ones.',
  'Paste a screenshot straight into the message box to share it.',
  'Make it yours: pick an accent colour in Settings → Appearance.',
];

/** The tip card appears this long after the splash mounts. */
export const TIP_REVEAL_MS = 700;
/** The next tip follows this often, counted from mount. */
export const TIP_ROTATE_MS = 5000;

export const statusLines: Record<Exclude<SplashStatus, 'updating'>, string> = {
  starting: 'Starting up…',
  connecting: 'Connecting…',
  retrying: "Can't reach the server — retrying…",
  slow: 'The server is slow to answer — retrying…',
  serverError: 'The server had a problem — retrying…',
  offline: "You're offline — waiting for a connection…",
  unreadable: "The server sent an account this client can't read",
};

/** The line for `status`; a server error names what the server said, as any call's failure does. */
export function statusLineOf(status: Exclude<SplashStatus, 'updating'>, serverError?: string | null): string {
  return status === 'serverError' && serverError ? `${serverError} — retrying…` : statusLines[status];
}

/** What the wait for a session is, as the start-up screen and the title bar's pill tell it. */
export type ConnectionStatus = Exclude<SplashStatus, 'starting' | 'updating'>;

/** What is known of the connection (the gateway's state, why its last try failed, whether its socket is taken). */
export interface ConnectionFacts {
  connection: ConnectionState;
  /** The last try was lost only because the server was slow to answer. */
  slow: boolean;
  /** The last try was lost because the server answered the token refresh with an error. */
  serverError: boolean;
  /** The server took the current socket: a session is being started. */
  reached: boolean;
  /** The session's READY was refused. */
  refused: boolean;
}

/**
 * The status for these facts. "Can't reach the server" only while no socket
 * is taken and nothing else is known; once the server took the socket the
 * session is being started ("Connecting…").
 */
export function connectionStatus({ connection, slow, serverError, reached, refused }: ConnectionFacts): ConnectionStatus {
  if (refused) return 'unreadable';
  if (connection === 'offline') return 'offline';
  if (connection !== 'reconnecting') return 'connecting';
  if (slow) return 'slow';
  if (serverError) return 'serverError';
  return reached ? 'connecting' : 'retrying';
}

/** The states in which the splash shows the warning colour. */
export function isTroubleStatus(status: SplashStatus): boolean {
  return status !== 'starting' && status !== 'connecting' && status !== 'updating';
}

/** The states that offer "Retry now": the client is waiting to try again, or the server sent what it can't read. */
function offersRetry(status: SplashStatus): boolean {
  return status === 'retrying' || status === 'slow' || status === 'serverError' || status === 'unreadable';
}

/**
 * How "Retry now" shows: `offered`; `held` (shown disabled) while the wait a
 * rate limit asked for runs, since a retry before it ends is refused and the
 * status line counts it down; null where the status offers none.
 */
export type RetryOffer = 'offered' | 'held' | null;

export function retryOffer(status: SplashStatus, rateLimited: boolean): RetryOffer {
  if (!offersRetry(status)) return null;
  return rateLimited ? 'held' : 'offered';
}

/** A random start index in the tip table; `random` returns [0, 1). */
export function firstTipIndex(random: () => number = Math.random): number {
  const i = Math.floor(random() * splashTips.length);
  return Math.min(Math.max(i, 0), splashTips.length - 1);
}

export function nextTipIndex(index: number): number {
  return (index + 1) % splashTips.length;
}
