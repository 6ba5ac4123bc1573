import type { ConnectionState } from '../stores';
import type { SplashStatus } from '../splash/tips';

/** The splash status for a gateway that has not delivered READY yet. */
export function splashStatusFor(connection: ConnectionState): SplashStatus {
  if (connection === 'offline') return 'offline';
  if (connection === 'reconnecting') return 'retrying';
  return 'connecting';
}
