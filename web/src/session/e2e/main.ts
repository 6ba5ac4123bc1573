// Test entry page for the realtime modules. It records every socket the page
// opens and closes, keeps the view in memory, and exposes the session on
// `window.__rt` for the browser tests.
import { tokenManager } from '../../api';
import { appStore } from '../../stores';
import {
  authenticate,
  bootSession,
  firstTextChannel,
  gateway,
  logOut,
  registerRealtimeOwner,
  sessionStore,
  type View,
} from '../index';

interface SocketRecord {
  url: string;
  openedAt: number;
  closes: { code?: number; reason?: string; at: number }[];
}

const sockets: SocketRecord[] = [];
const NativeSocket = window.WebSocket;

class RecordingSocket extends NativeSocket {
  private readonly record: SocketRecord;
  constructor(url: string | URL, protocols?: string | string[]) {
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
registerRealtimeOwner('navigation', {
  getView: () => nav.view,
  go: (view) => {
    nav.view = view;
    nav.history.push(view);
  },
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
    firstTextChannel,
    nav,
    sockets,
    states,
  },
});
document.documentElement.dataset.ready = '1';
