import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './App';
import { composePage } from './root/compose';
import { startPage } from './root/startup';

// Every feature registered and the session connected, before anything runs.
composePage();
// The js-start mark, the look (before the first render, so nothing flashes in
// defaults) and the page-wide context-menu rule.
startPage();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
