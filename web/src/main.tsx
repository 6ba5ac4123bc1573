import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './App';
import { isNative } from './native';
import { composePage } from './root/compose';
import { isStatusRoute } from './root/screen';
import { startPage, startSessionOnce } from './root/startup';

// Every feature registered and the session connected, before anything runs.
composePage();
// The js-start mark, the look (before the first render, so nothing flashes in
// defaults) and the page-wide context-menu rule.
startPage();
// The start-up decision begins before the first render, so reading the stored
// session over the bridge overlaps React's first render instead of following
// it; the screen still follows the session's phase (the root's own call on
// mount is then a no-op). The public status page has no session.
if (!isStatusRoute(window.location.pathname, isNative)) startSessionOnce();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
