import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const KEY = 'qn.layout';

async function freshStore() {
  vi.resetModules();
  return import('./layoutStore');
}

function stored(): Record<string, unknown> | null {
  const text = localStorage.getItem(KEY);
  return text === null ? null : JSON.parse(text);
}

describe('layout writes', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('writes once, 300 ms after the last of several changes', async () => {
    const { layoutActions } = await freshStore();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    layoutActions.setLayout({ sidebarWidth: 300 });
    vi.advanceTimersByTime(200);
    layoutActions.go({ kind: 'space', spaceId: '10', channelId: '11' });
    vi.advanceTimersByTime(200);
    layoutActions.toggleCategory('12');
    vi.advanceTimersByTime(299);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(setItem).toHaveBeenCalledTimes(1);
    expect(stored()).toEqual({
      railCollapsed: false,
      sidebarCollapsed: false,
      sidebarWidth: 300,
      memberListOpen: true,
      memberListWidth: 248,
      lastChannelBySpace: { '10': '11' },
      collapsedCategories: { '12': true },
      lastView: { kind: 'space', spaceId: '10', channelId: '11' },
    });
  });

  it.each(['pagehide', 'beforeunload'])('writes a pending change at once on %s', async (event) => {
    const { layoutActions } = await freshStore();
    layoutActions.go({ kind: 'dm', channelId: '42' });
    expect(stored()).toBeNull();
    window.dispatchEvent(new Event(event));
    expect(stored()?.lastView).toEqual({ kind: 'dm', channelId: '42' });
  });

  it('does not write for dialogs, popouts, replies, edits, switches or highlights', async () => {
    const { layoutActions } = await freshStore();
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    layoutActions.setModal({ kind: 'shortcuts' });
    layoutActions.openPopout('5', { left: 1, top: 2, width: 3, height: 4 }, null);
    layoutActions.setReplyTo('7', '8');
    layoutActions.setEditing({ channelId: '7', messageId: '8' });
    layoutActions.setQuickSwitcher(true);
    layoutActions.setInboxOpen(true);
    layoutActions.setHighlight({ channelId: '7', messageId: '8' });
    vi.advanceTimersByTime(1000);
    window.dispatchEvent(new Event('pagehide'));
    expect(setItem).not.toHaveBeenCalled();
  });
});

describe('loading the stored layout', () => {
  it.each([
    ['not JSON', '{oops', {}],
    ['a list', '[1,2]', {}],
    [
      'wrong types and widths out of range',
      JSON.stringify({ sidebarCollapsed: 'yes', sidebarWidth: 9000, memberListWidth: 12, memberListOpen: 0 }),
      { sidebarWidth: 380, memberListWidth: 200 },
    ],
    [
      'bad map entries and a view that cannot be shown',
      JSON.stringify({
        lastChannelBySpace: { '1': '2', x: '3', '4': 5 },
        collapsedCategories: { '6': true, '7': 'no' },
        lastView: { kind: 'space', spaceId: 'abc', channelId: '1' },
      }),
      { lastChannelBySpace: { '1': '2' }, collapsedCategories: { '6': true } },
    ],
    [
      'a home view with an unknown tab',
      JSON.stringify({ lastView: { kind: 'home', tab: 'nowhere' }, sidebarCollapsed: true, railCollapsed: false }),
      { lastView: { kind: 'home', tab: 'activity', channelId: null }, sidebarCollapsed: true, railCollapsed: true },
    ],
    [
      'a good record',
      JSON.stringify({
        sidebarWidth: 301,
        lastView: { kind: 'space', spaceId: '9', channelId: null },
        lastChannelBySpace: { '9': '10' },
      }),
      { sidebarWidth: 301, lastView: { kind: 'space', spaceId: '9', channelId: null }, lastChannelBySpace: { '9': '10' } },
    ],
  ])('%s', async (_name, text, expected) => {
    localStorage.setItem(KEY, text);
    const { layoutStore } = await freshStore();
    const s = layoutStore.getState();
    const defaults = {
      railCollapsed: false,
      sidebarCollapsed: false,
      sidebarWidth: 248,
      memberListOpen: true,
      memberListWidth: 248,
      lastChannelBySpace: {},
      collapsedCategories: {},
      lastView: null,
    };
    expect({
      railCollapsed: s.railCollapsed,
      sidebarCollapsed: s.sidebarCollapsed,
      sidebarWidth: s.sidebarWidth,
      memberListOpen: s.memberListOpen,
      memberListWidth: s.memberListWidth,
      lastChannelBySpace: s.lastChannelBySpace,
      collapsedCategories: s.collapsedCategories,
      lastView: s.lastView,
    }).toEqual({ ...defaults, ...expected });
    // Whatever was stored, the page starts on the default view.
    expect(s.view).toEqual({ kind: 'home', tab: 'activity', channelId: null });
  });
});

describe('layout actions', () => {
  it('go records the Space channel and clears the edit; a Space view without a channel records nothing', async () => {
    const { layoutActions, layoutStore } = await freshStore();
    layoutActions.setEditing({ channelId: '1', messageId: '2' });
    layoutActions.openChannel('10', '11');
    layoutActions.go({ kind: 'space', spaceId: '20', channelId: null });
    const s = layoutStore.getState();
    expect(s.editing).toBeNull();
    expect(s.lastChannelBySpace).toEqual({ '10': '11' });
    expect(s.view).toEqual({ kind: 'space', spaceId: '20', channelId: null });
  });

  it('opening a dialog closes the user popout; another dialog replaces it', async () => {
    const { layoutActions, layoutStore } = await freshStore();
    layoutActions.openPopout('5', { left: 10, top: 20, width: 30, height: 40 }, '9');
    expect(layoutStore.getState().popout).toEqual({
      userId: '5',
      spaceId: '9',
      anchor: { left: 10, top: 20, width: 30, height: 40, right: 40, bottom: 60 },
    });
    layoutActions.setModal({ kind: 'settings' });
    layoutActions.setModal({ kind: 'shortcuts' });
    expect(layoutStore.getState().popout).toBeNull();
    expect(layoutStore.getState().modal).toEqual({ kind: 'shortcuts' });
  });

  it('collapses rail and sidebar together and keeps widths inside their pane ranges', async () => {
    const { layoutActions, layoutStore } = await freshStore();
    layoutActions.setLayout({ sidebarCollapsed: true });
    expect(layoutStore.getState().railCollapsed).toBe(true);
    layoutActions.setLayout({ railCollapsed: false });
    expect(layoutStore.getState().sidebarCollapsed).toBe(false);
    layoutActions.setLayout({ memberListWidth: 140, sidebarWidth: 420.6 });
    expect(layoutStore.getState().memberListWidth).toBe(200);
    expect(layoutStore.getState().sidebarWidth).toBe(380);
  });

  it('sets and clears reply targets per channel', async () => {
    const { layoutActions, layoutStore } = await freshStore();
    layoutActions.setReplyTo('1', '100');
    layoutActions.setReplyTo('2', '200');
    layoutActions.setReplyTo('1');
    expect(layoutStore.getState().replyTo).toEqual({ '2': '200' });
  });

  it('offers the session and the REST actions one navigation feature', async () => {
    localStorage.setItem(KEY, JSON.stringify({ lastView: { kind: 'dm', channelId: '77' } }));
    const { navigationFeature: nav, layoutStore, layoutActions } = await freshStore();
    expect(nav.getLastView()).toEqual({ kind: 'dm', channelId: '77' });
    nav.go({ kind: 'home', tab: 'online', channelId: null });
    expect(layoutStore.getState().view).toEqual({ kind: 'home', tab: 'online', channelId: null });
    layoutActions.setModal({ kind: 'shortcuts' });
    layoutActions.setQuickSwitcher(true);
    nav.closeDialogs();
    expect(layoutStore.getState().modal).toBeNull();
    expect(layoutStore.getState().quickSwitcherOpen).toBe(false);
    nav.openChannel('3', '4');
    expect(nav.getView()).toEqual({ kind: 'space', spaceId: '3', channelId: '4' });
  });
});
