// What an incoming message asks of the desktop shell, and when the read watch
// removes a conversation's notification there.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appActions, appStore, resetAppStore } from '../stores/appStore';
import { resetFeaturesForTests } from '../features/registry';
import type { Message } from '../stores/records';
import { ana, dm, group, me, message, spaceChannel } from './fixture';

/** The shell's answers to the window queries; every command is recorded by name. */
const windowState = { focused: false, minimized: false, visible: true };
const calls: string[] = [];
const shown: unknown[] = [];
vi.mock('../native', () => ({
  isNative: true,
  invokeCommand: (cmd: string, args?: { note?: unknown; tag?: string }) => {
    calls.push(cmd === 'notify_clear' ? `notify_clear ${args?.tag}` : cmd);
    if (cmd === 'notify_show') shown.push(args?.note);
    const answers: Record<string, unknown> = {
      'window:is_focused': windowState.focused,
      'window:is_minimized': windowState.minimized,
      'window:is_visible': windowState.visible,
    };
    return Promise.resolve(answers[cmd] ?? null);
  },
  listenShellEvent: () => () => {},
}));

const { notificationsFeature, onIncomingMessage } = await import('./feature');
const { clearDesktopNotifications } = await import('./desktop');

const WINDOW_QUERIES = ['window:is_focused', 'window:is_minimized', 'window:is_visible'];
let visibility: DocumentVisibilityState = 'visible';

beforeEach(() => {
  resetAppStore();
  appStore.setState({
    me,
    users: { me, ana },
    channels: { dm1: dm, g1: group, c1: spaceChannel },
  });
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  // No canvas here: the notifications go without a picture.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  Object.assign(windowState, { focused: false, minimized: false, visible: true });
  calls.length = 0;
  shown.length = 0;
});
afterEach(() => {
  notificationsFeature.clearOnSignOut();
  clearDesktopNotifications();
  resetFeaturesForTests();
  vi.restoreAllMocks();
});

describe('an incoming message in the shell', () => {
  it.each<[string, Partial<Message>, DocumentVisibilityState, string[]]>([
    // A Space notifies only of mentions by default: nothing to show, so nothing to ask.
    ['a Space message without a mention asks nothing', { channelId: 'c1' }, 'visible', []],
    ['a message older than a minute asks nothing', { channelId: 'dm1', createdAt: '2020-01-01T00:00:00.000Z' }, 'visible', []],
    // Hidden in the tray or minimized, the engine hides the page: no round trips.
    ['a direct message while the page is hidden', { channelId: 'dm1' }, 'hidden', ['notify_show']],
    [
      'a direct message while the window is visible but not in front',
      { channelId: 'dm1' },
      'visible',
      [...WINDOW_QUERIES, 'notify_show'],
    ],
    ['a mention in a Space while hidden', { channelId: 'c1', mentions: ['me'] }, 'hidden', ['notify_show']],
  ])('%s', async (_name, over, pageVisibility, expected) => {
    visibility = pageVisibility;
    const m = message(over);
    await onIncomingMessage(m, appStore.getState().channels[m.channelId]);
    expect(calls.filter((c) => c !== 'window:request_user_attention').sort()).toEqual([...expected].sort());
  });

  it('in front, on another channel, it shows no desktop notification', async () => {
    Object.assign(windowState, { focused: true });
    await onIncomingMessage(message({ channelId: 'dm1' }), dm);
    expect(calls.sort()).toEqual([...WINDOW_QUERIES].sort());
    expect(shown).toEqual([]);
  });
});

describe('a flood of messages in the shell', () => {
  const flood = (n: number, channelId: string) =>
    Promise.all(
      Array.from({ length: n }, (_, i) =>
        onIncomingMessage(message({ channelId, id: `f${i}` }), appStore.getState().channels[channelId]),
      ),
    );

  it('messages that arrive while the window question is out share its answer, and a later one asks again', async () => {
    Object.assign(windowState, { focused: true });
    await flood(50, 'dm1');
    expect(calls.sort()).toEqual([...WINDOW_QUERIES].sort());
    expect(shown).toEqual([]);

    // The person went to another window: the next message asks afresh and reaches the desktop.
    Object.assign(windowState, { focused: false });
    calls.length = 0;
    await flood(1, 'g1');
    expect(calls.filter((c) => c !== 'window:request_user_attention').sort()).toEqual([...WINDOW_QUERIES, 'notify_show'].sort());
  });
});

describe('the read watch', () => {
  it('clears exactly the conversations that were read, here or elsewhere', async () => {
    visibility = 'hidden';
    notificationsFeature.startAfterReady();
    for (const channelId of ['dm1', 'g1']) {
      appActions.setReadState({ channelId, lastReadMessageId: null, mentionCount: 1 });
      await onIncomingMessage(message({ channelId, id: `m-${channelId}` }), appStore.getState().channels[channelId]);
    }
    expect(shown).toHaveLength(2);
    calls.length = 0;

    // Another channel's write (a message arriving) clears nothing.
    appActions.setReadState({ channelId: 'c1', lastReadMessageId: null, mentionCount: 2 });
    expect(calls.filter((c) => c.startsWith('notify_clear'))).toEqual([]);

    // Read on another device: the conversation's own read state is written.
    appActions.setReadState({ channelId: 'g1', lastReadMessageId: null, mentionCount: 0 });
    expect(calls.filter((c) => c.startsWith('notify_clear'))).toEqual(['notify_clear g1']);
  });
});
