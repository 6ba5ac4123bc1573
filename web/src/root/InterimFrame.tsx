// Stand-in for the application frame while that module is absent: the same
// gates (splash until the data store is ready, first-run set-up while the
// account needs it) around a bare title bar.
import { appStore } from '../stores';
import { gateway } from '../gateway';
import { TitleBar } from '../titlebar/TitleBar';
import { Splash } from '../splash/Splash';
import { FirstRunSetup } from '../signin/FirstRunSetup';
import { splashStatusFor } from './connection';

export default function InterimFrame() {
  const ready = appStore((s) => s.ready);
  const connection = appStore((s) => s.connection);
  const needsSetup = appStore((s) => s.me?.needsSetup === true);
  if (!ready) return <Splash status={splashStatusFor(connection)} onRetry={() => gateway.reconnectNow()} />;
  if (needsSetup) return <FirstRunSetup />;
  return (
    <div data-testid="interim-frame" style={{ display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--bg-frame)' }}>
      <TitleBar />
    </div>
  );
}
