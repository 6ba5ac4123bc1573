// Test entry for the frame: boots the real session (stored session or a
// sign-in the test performs), and mounts the lazily loaded frame with the
// page's overlay layers, the way the root does once signed in.
import '../../styles/index.css';
import { callStore } from '../../calls/callStore';
import { callSoundLog } from '../../calls/feature';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { apiRequest, tokenManager, uploadFile } from '../../api';
import { gateway } from '../../gateway';
import { layoutActions, layoutStore } from '../../navigation';
import { messages as messageCache, useMessages } from '../../messages';
import { peekStore } from '../../notify/peek';
import { notifySettingsStore } from '../../notify/settings';
import { MenuLayer, ToastLayer, TooltipLayer, useToasts } from '../../overlays';
import { composeFeatures } from '../../root/compose';
import { authenticate, bootSession, logOut, sessionStore, signOutLocally } from '../../session';
import { initAppearance } from '../../settings/appearance';
import { settingsStore } from '../../settings/settingsStore';
import { appStore } from '../../stores';
import { voiceSettingsActions } from '../../voice/voiceSettings';
import { speakingStore, voiceStateActions, voiceStateStore } from '../../voice/voiceStateStore';

const AppShell = lazy(() => import('../AppShell'));
// The keybinds editor on its own, until the settings dialog mounts it (?panel=keybinds).
const KeybindsSection = lazy(() => import('../../keybinds/KeybindsSection').then((m) => ({ default: m.KeybindsSection })));
const panel = new URLSearchParams(location.search).get('panel');

// The session and the features, as the page has them; the frame's start-up
// screens are left out, so it shows its own waiting line.
composeFeatures();

const server = new URLSearchParams(location.search).get('server');
if (server) tokenManager.setServerUrl(server);
initAppearance();

function TestRoot() {
  const phase = sessionStore((s) => s.phase);
  return (
    <>
      {panel === 'keybinds' ? (
        <Suspense fallback={null}>
          <KeybindsSection />
        </Suspense>
      ) : phase === 'signedIn' ? (
        <Suspense fallback={null}>
          <AppShell />
        </Suspense>
      ) : (
        <div data-phase={phase} />
      )}
      <TooltipLayer />
      <MenuLayer />
      <ToastLayer />
    </>
  );
}

Object.assign(window, {
  __frame: {
    apiRequest,
    uploadFile,
    authenticate,
    bootSession,
    logOut,
    signOutLocally,
    appStore,
    layoutStore,
    layoutActions,
    notifySettings: notifySettingsStore,
    peek: peekStore,
    messages: useMessages,
    messageCache,
    // The encryption engine loads with the screens that need it, not with this page.
    e2e: () => import('../../e2e/engine'),
    sessionStore,
    settingsStore,
    gateway,
    toasts: useToasts,
    callSounds: callSoundLog,
    calls: callStore,
    voiceSettings: voiceSettingsActions,
    voice: { voiceStateStore, voiceStateActions, speakingStore },
  },
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <TestRoot />
  </StrictMode>,
);

void bootSession().finally(() => {
  document.documentElement.dataset.ready = '1';
});
