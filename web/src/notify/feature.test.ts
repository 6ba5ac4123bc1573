import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerFeature, resetFeaturesForTests } from '../features/registry';
import { appStore, resetAppStore } from '../stores/appStore';
import type { Call, Channel, User } from '../stores/records';
import { useToasts } from '../overlays/toast';
import { ana, dm, group, me, spaceChannel } from './fixture';
import { notificationsFeature, reminderTexts, testNotification, type FiredReminder } from './feature';
import { clearDesktopNotifications } from './desktop';

const secret: Channel = { ...dm, id: 'dm-secret', e2e: true };

function seed(): void {
  appStore.setState({
    me: me,
    users: { me, ana, bo: { id: 'bo', username: 'bo', displayName: 'Bo' } as User },
    channels: { dm1: dm, g1: group, c1: spaceChannel, 'dm-secret': secret },
  });
}

/** The browser's notification interface, recording what the page raised. */
function fakeNotifications(): { title: string; body: string; tag: string }[] {
  const shown: { title: string; body: string; tag: string }[] = [];
  class FakeNotification {
    static permission = 'granted';
    onclick: (() => void) | null = null;
    constructor(title: string, o: { body: string; tag: string }) {
      shown.push({ title, body: o.body, tag: o.tag });
    }
    close() {}
  }
  vi.stubGlobal('Notification', FakeNotification);
  return shown;
}

beforeEach(() => {
  resetAppStore();
  seed();
  vi.spyOn(document, 'hasFocus').mockReturnValue(false);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  resetFeaturesForTests();
  clearDesktopNotifications();
  useToasts.setState({ toasts: [] });
});

describe('reminder texts', () => {
  const fired = (over: Partial<FiredReminder>): FiredReminder => ({
    id: 'r1',
    channelId: null,
    messageId: null,
    note: null,
    preview: null,
    ...over,
  });
  it.each<[string, Partial<FiredReminder>, ReturnType<typeof reminderTexts>]>([
    ['a note alone', { note: 'stretch' }, { toast: '⏰ stretch', title: 'Reminder', line: 'stretch', attribution: undefined }],
    [
      'a message in a Space channel, by a known author',
      { channelId: 'c1', messageId: 'm1', preview: { authorId: 'ana', content: 'deploy at 5' } },
      { toast: '⏰ deploy at 5', title: 'Reminder — Ana', line: 'deploy at 5', attribution: '#general' },
    ],
    [
      'nothing to say',
      {},
      { toast: '⏰ Reminder', title: 'Reminder', line: 'You asked to be reminded about this', attribution: undefined },
    ],
    [
      'an encrypted conversation never shows its content',
      { channelId: 'dm-secret', messageId: 'm2', preview: { authorId: 'ana', content: 'sealed text' } },
      {
        toast: '⏰ a message in your encrypted chat',
        title: 'Reminder — Ana',
        line: 'a message in your encrypted chat',
        attribution: 'Ana',
      },
    ],
    [
      'a long text is cut at 119 characters, never inside an emoji',
      { note: '😀'.repeat(121) },
      { toast: `⏰ ${'😀'.repeat(119)}…`, title: 'Reminder', line: '😀'.repeat(121), attribution: undefined },
    ],
  ])('%s', (_name, over, expected) => {
    expect(reminderTexts(appStore.getState(), fired(over))).toEqual(expected);
  });

  it('a fired reminder chimes, offers "Jump" and notifies in the background', async () => {
    const shown = fakeNotifications();
    (globalThis as { __notifyLog?: string[] }).__notifyLog = [];
    notificationsFeature.onReminder({ id: 'r9', channelId: 'c1', messageId: 'm1', note: 'ship it', preview: null });
    await vi.waitFor(() => expect(shown).toHaveLength(1));
    expect(shown[0]).toEqual({ title: 'Reminder', body: 'ship it', tag: 'reminder-r9' });
    expect((globalThis as { __notifyLog?: string[] }).__notifyLog).toEqual(['mention']);
    expect(useToasts.getState().toasts.map((t) => [t.text, t.action?.label])).toEqual([['⏰ ship it', 'Jump']]);
    delete (globalThis as { __notifyLog?: string[] }).__notifyLog;
  });
});

describe('incoming calls', () => {
  const call: Call = { channelId: 'g1', startedBy: 'ana', ringing: ['me'], messageId: 'm7' };
  const calls = {
    reset: vi.fn(),
    ringsMe: () => true,
    apply: vi.fn(),
    acceptCall: vi.fn(),
    declineIncomingCall: vi.fn(),
    onGatewayBack: vi.fn(),
  };

  it('without the calls feature nothing is offered: no one could answer', async () => {
    const shown = fakeNotifications();
    notificationsFeature.onIncomingCall(call);
    await new Promise((r) => setTimeout(r, 0));
    expect(shown).toEqual([]);
  });

  it.each<[string, Partial<Call>, string, string | null]>([
    ['a group call names the group', {}, 'online', 'Ana is calling (crew)'],
    ['a call that does not ring me', { ringing: ['bo'] }, 'online', null],
    ['do not disturb', {}, 'dnd', null],
  ])('%s', async (_name, over, status, title) => {
    registerFeature('calls', calls);
    appStore.setState({ myPresence: { ...appStore.getState().myPresence, status } as never });
    const shown = fakeNotifications();
    notificationsFeature.onIncomingCall({ ...call, ...over });
    await new Promise((r) => setTimeout(r, 0));
    expect(shown.map((s) => s.title)).toEqual(title ? [title] : []);
    if (title) expect(shown[0]).toMatchObject({ body: 'Incoming call', tag: 'call-m7' });
  });
});

describe('the test chimes', () => {
  it('play dm, mention and message 1.1 s apart, each regardless of the spacing', () => {
    vi.useFakeTimers();
    const log: string[] = [];
    (globalThis as { __notifyLog?: string[] }).__notifyLog = log;
    testNotification();
    vi.advanceTimersByTime(2200);
    expect(log).toEqual(['dm', 'mention', 'message']);
    delete (globalThis as { __notifyLog?: string[] }).__notifyLog;
    vi.useRealTimers();
  });
});
