import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './App';
import { startPage } from './root/startup';

// The js-start mark, the look (before the first render, so nothing flashes in
// defaults) and the page-wide context-menu rule.
startPage();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
