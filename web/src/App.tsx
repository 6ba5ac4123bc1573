import { isNative } from './native';
import { PublicStatusPage } from './root/PublicStatusPage';
import { Root } from './root/Root';
import { isStatusRoute } from './root/screen';

/** The whole page: the public status page in a plain browser at "/status", else the application. */
export function App() {
  if (isStatusRoute(window.location.pathname, isNative)) return <PublicStatusPage />;
  return <Root />;
}
