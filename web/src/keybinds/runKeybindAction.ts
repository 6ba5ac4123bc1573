// What each bindable action does.
import { feature } from '../features/registry';
import { windowControls } from '../native';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { markRead } from '../actions/messages';
import { settingsStore } from '../settings/settingsStore';
import { stepZoom } from '../settings/zoomSteps';
import { appStore, type AppState } from '../stores/appStore';
import { firstTextChannel, isUnread } from '../stores/selectors';
import type { Channel, Id } from '../stores/records';
import { showZoomFlash } from '../styles/zoomFlash';
import type { KeybindActionId } from './keybindActions';

/** Channels in the order the channel keys walk them, for the viewed place. */
export function cycleList(state: Pick<AppState, 'channels'>, spaceId: Id | null): Channel[] {
  const channels = Object.values(state.channels);
  if (spaceId) {
    const categoryPosition = (c: Channel) => (c.parentId ? (state.channels[c.parentId]?.position ?? -1) : -1);
    return channels
      .filter((c) => c.spaceId === spaceId && c.type === 'text')
      .sort((a, b) => categoryPosition(a) - categoryPosition(b) || a.position - b.position);
  }
  const activity = (c: Channel) => BigInt(c.lastMessageId ?? c.id);
  return channels
    .filter((c) => c.type === 'dm' || c.type === 'group_dm')
    .sort((a, b) => (activity(b) > activity(a) ? 1 : activity(b) < activity(a) ? -1 : 0));
}

export function cycleChannel(step: 1 | -1, unreadOnly: boolean): void {
  const view = layoutStore.getState().view;
  const state = appStore.getState();
  const spaceId = view.kind === 'space' ? view.spaceId : null;
  const list = cycleList(state, spaceId);
  if (list.length === 0) return;
  let index = list.findIndex((c) => c.id === view.channelId);
  for (let i = 0; i < list.length; i++) {
    index = (index + step + list.length) % list.length;
    const candidate = list[index]!;
    if (unreadOnly && !isUnread(state, candidate.id)) continue;
    if (spaceId) layoutActions.openChannel(spaceId, candidate.id);
    else layoutActions.go({ kind: 'dm', channelId: candidate.id });
    return;
  }
}

export function cycleSpace(step: 1 | -1): void {
  const view = layoutStore.getState().view;
  const state = appStore.getState();
  const index = (view.kind === 'space' ? state.spaceOrder.indexOf(view.spaceId) : -1) + step;
  const spaceId = state.spaceOrder[index];
  if (index < 0 || !spaceId) {
    layoutActions.go({ kind: 'home', tab: 'activity', channelId: null });
    return;
  }
  const remembered = layoutStore.getState().lastChannelBySpace[spaceId];
  layoutActions.openChannel(spaceId, remembered && state.channels[remembered] ? remembered : firstTextChannel(state, spaceId));
}

function zoom(direction: 'in' | 'out' | 'reset'): void {
  const next = stepZoom(settingsStore.getState().uiScale, direction);
  settingsStore.getState().set('uiScale', next);
  showZoomFlash(next);
}

/** The voice engine's key operations, present once the engine registers them. */
function voiceKeys() {
  return feature('voice');
}

export function runKeybindAction(action: KeybindActionId, down: boolean): void {
  const voice = voiceKeys();
  if (action === 'pushToTalk') return void voice?.pushToTalk?.(down);
  if (action === 'pushToMute') return void voice?.pushToMute?.(down);
  if (!down) return;
  const layout = layoutStore.getState();
  switch (action) {
    case 'toggleMute':
      return void voice?.toggleMute?.();
    case 'toggleDeafen':
      return void voice?.toggleDeafen?.();
    case 'toggleCamera':
      if (voice?.connected?.()) void voice.toggleCamera?.();
      return;
    case 'disconnect':
      if (voice?.connected?.()) void voice.leave?.();
      return;
    case 'answerCall':
    case 'declineCall': {
      const calls = feature('calls');
      const channelId = calls?.incomingCalls?.(voice?.myChannelId() ?? null)[0];
      if (!calls || !channelId) return;
      if (action === 'answerCall') void calls.acceptCall?.(channelId);
      else void calls.declineIncomingCall?.(channelId);
      return;
    }
    case 'quickSwitcher':
      return layoutActions.setQuickSwitcher(!layout.quickSwitcherOpen);
    case 'inbox':
      return layoutActions.setInboxOpen(!layout.inboxOpen);
    case 'prevChannel':
    case 'nextChannel':
      return cycleChannel(action === 'prevChannel' ? -1 : 1, false);
    case 'prevUnread':
    case 'nextUnread':
      return cycleChannel(action === 'prevUnread' ? -1 : 1, true);
    case 'prevSpace':
    case 'nextSpace':
      return cycleSpace(action === 'prevSpace' ? -1 : 1);
    case 'markRead': {
      const channel = layout.view.channelId ? appStore.getState().channels[layout.view.channelId] : undefined;
      if (channel?.lastMessageId) markRead(channel.id, channel.lastMessageId);
      return;
    }
    case 'toggleMembers':
      return layoutActions.setLayout({ memberListOpen: !layout.memberListOpen });
    case 'toggleSidebars':
      return layoutActions.setLayout({ sidebarCollapsed: !(layout.sidebarCollapsed && layout.railCollapsed) });
    case 'fullscreen':
      return void windowControls.toggleFullscreen().catch(() => {});
    case 'zoomIn':
      return zoom('in');
    case 'zoomOut':
      return zoom('out');
    case 'zoomReset':
      return zoom('reset');
    case 'settings':
      return layoutActions.setModal({ kind: 'settings' });
    case 'shortcuts':
      return layoutActions.setModal(layout.modal?.kind === 'shortcuts' ? null : { kind: 'shortcuts' });
    case 'devOverlay':
      return settingsStore.getState().set('showDevOverlay', !settingsStore.getState().showDevOverlay);
  }
}
