import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './App';
import { initAppearance } from './settings/appearance';
import { syncCloseToTray } from './titlebar/syncCloseToTray';

// The look is applied before the first render so nothing flashes in defaults.
initAppearance();
syncCloseToTray();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
