import { TitleBar } from './titlebar/TitleBar';

// Placeholder root until the real start-up screen lands: the title bar over
// the page background.
export function App() {
  return (
    <div id="app-ready" style={{ display: 'flex', flexDirection: 'column', height: '100%', background: 'var(--bg-frame)' }}>
      <TitleBar />
    </div>
  );
}
