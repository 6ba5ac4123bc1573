// Test entry page for the realtime modules. It records every socket the page
// opens and closes, keeps the view in memory, and exposes the session on
// `window.__rt` for the browser tests.
import { readMarkersFeature } from '../../actions/messages';
import { tokenManager } from '../../api';
import { registerFeature } from '../../features/registry';
import { autoAwayFeature, setPresence } from '../../idle';
import type { View } from '../../navigation/types';
import { appStore, firstTextChannel } from '../../stores';
import { authenticate, bootSession, gateway, logOut, sessionStore, wireSession } from '../index';

interface SocketRecord {
  url: string;
  openedAt: number;
  closes: { code?: number; reason?: string; at: number }[];
}

const sockets: SocketRecord[] = [];
const NativeSocket = window.WebSocket;
/** While set, opening a socket fails the way an unreachable network makes it fail. */
const network = { blocked: false };

class RecordingSocket extends NativeSocket {
  private readonly record: SocketRecord;
  constructor(url: string | URL, protocols?: string | string[]) {
    if (network.blocked) throw new DOMException('network blocked by the test', 'NetworkError');
    super(url, protocols);
    this.record = { url: String(url), openedAt: performance.now(), closes: [] };
    sockets.push(this.record);
  }
  close(code?: number, reason?: string): void {
    this.record.closes.push({ code, reason, at: performance.now() });
    super.close(code, reason);
  }
}
window.WebSocket = RecordingSocket as typeof WebSocket;

const nav = {
  view: { kind: 'home', tab: 'activity', channelId: null } as View,
  history: [] as View[],
  last: null as View | null,
  closed: 0,
};
const go = (view: View) => {
  nav.view = view;
  nav.history.push(view);
};
// The session and the features the page has, with the view kept here.
wireSession();
registerFeature('readMarkers', readMarkersFeature);
registerFeature('autoAway', autoAwayFeature);
registerFeature('navigation', {
  getView: () => nav.view,
  go,
  openChannel: (spaceId, channelId) => go({ kind: 'space', spaceId, channelId }),
  setModal: () => {},
  getLastView: () => nav.last,
  closeDialogs: () => void nav.closed++,
});

const states: { state: string; at: number }[] = [];
appStore.subscribe((s, prev) => {
  if (s.connection !== prev.connection) states.push({ state: s.connection, at: performance.now() });
});

const server = new URLSearchParams(location.search).get('server');
if (server) tokenManager.setServerUrl(server);

Object.assign(window, {
  __rt: {
    authenticate,
    bootSession,
    logOut,
    gateway,
    tokenManager,
    appStore,
    sessionStore,
    firstTextChannel: (spaceId: string) => firstTextChannel(appStore.getState(), spaceId),
    nav,
    sockets,
    states,
    network,
    setPresence,
  },
});
document.documentElement.dataset.ready = '1';
