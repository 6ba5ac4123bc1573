// Placeholder root until the real start-up screen lands.
export function App() {
  return <div id="app-ready" style={{ color: '#e6e8ee', font: '14px system-ui', padding: 24 }}>Velko</div>;
}
