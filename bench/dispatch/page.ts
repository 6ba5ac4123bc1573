// The page's store subscriptions, mounted without React for the dispatch
// benchmark. Every `set` runs every selector mounted with `appStore(…)`
// (zustand calls each `useStore` listener, which re-runs its selector and
// compares the answer with Object.is, or shallowly under `useShallow`); a
// selector mounted with `useEntries` runs only when its entries change (or
// anything outside the per-entry records does). The cost of an event in the
// page is the store write plus this fan-out. The selectors are those of the
// mounted sidebars: a tab per Space, the Home tab, every conversation row of
// the Home list, the channel list of one open Space, and the account button.
import { shallow } from 'zustand/shallow';
import { appStore, type AppState } from '../../web/src/stores';
import { subscribeEntries, type EntryKeys } from '../../web/src/stores/entrySubscriptions';
import { groupName, isUnread, mentionCountOf, presenceOf, dmRecipients } from '../../web/src/stores/selectors';
import { conversationIds, homeCount, incomingRequestCount, spaceMarker } from '../../web/src/sidebars/markers';
import { spaceChannels, spaceTabOrder } from '../../web/src/sidebars/grouping';

type Equal = (a: unknown, b: unknown) => boolean;

export interface MountedPage {
  /** Selectors mounted. */
  selectors: number;
  /** Of those, the ones that run on every `set` (the rest wake for their entries). */
  everySet: number;
  /** Selector answers that changed, i.e. component re-renders React would do. */
  renders(): number;
  unmount(): void;
}

export function mountPage(): MountedPage {
  const state = appStore.getState();
  interface Watched {
    select: (s: AppState) => unknown;
    equal: Equal;
    last: unknown;
  }
  const watched: Watched[] = [];
  let renders = 0;
  const run = (w: Watched, s: AppState) => {
    const next = w.select(s);
    if (!w.equal(w.last, next)) {
      w.last = next;
      renders++;
    }
  };
  const watch = (select: (s: AppState) => unknown, equal: Equal = Object.is) =>
    watched.push({ select, equal, last: select(state) });
  // `useEntries(keys, select)`: woken by the entries of `keys` only.
  const unsubscribers: (() => void)[] = [];
  let keyed = 0;
  const watchEntries = (keys: EntryKeys, select: (s: AppState) => unknown, equal: Equal = Object.is) => {
    const w: Watched = { select, equal, last: select(state) };
    keyed++;
    unsubscribers.push(subscribeEntries(keys, () => run(w, appStore.getState())));
  };

  // Space tabs.
  for (const spaceId of state.spaceOrder) {
    watch((s) => s.spaces[spaceId]);
    watch((s) => {
      const m = spaceMarker(s, spaceId);
      return m.mentions * 2 + (m.unread ? 1 : 0);
    });
  }
  watch((s) => spaceTabOrder(s.spaceOrder, s.spaces));
  watch(homeCount);

  // Home list: every conversation row.
  watch((s) => conversationIds(s.channels));
  watch(incomingRequestCount);
  for (const channelId of conversationIds(state.channels)) {
    const own = { channelId };
    watchEntries(own, (s) => s.channels[channelId]);
    watchEntries(own, (s) => dmRecipients(s, s.channels[channelId]), shallow);
    watchEntries(own, (s) => (s.channels[channelId] ? groupName(s, s.channels[channelId]) : ''));
    watchEntries(own, (s) => isUnread(s, channelId));
    watchEntries(own, (s) => mentionCountOf(s, channelId));
    const other = dmRecipients(state, state.channels[channelId])[0]?.id;
    const person = { userId: other ?? null };
    watchEntries(person, (s) => (other ? s.presences[other] : undefined));
    watchEntries(person, (s) => (other ? presenceOf(s, other) : 'offline'));
  }

  // The open Space's channel list.
  const open = state.spaceOrder[0];
  if (open) {
    watch((s) => spaceChannels(s.channels, open));
    for (const channel of spaceChannels(state.channels, open)) {
      const own = { channelId: channel.id };
      watchEntries(own, (s) => s.channels[channel.id]);
      watchEntries(own, (s) => isUnread(s, channel.id));
      watchEntries(own, (s) => mentionCountOf(s, channel.id));
    }
  }

  // Account button.
  watch((s) => s.me);
  watch((s) => (s.me ? presenceOf(s, s.me.id) : 'offline'));

  const unsubscribe = appStore.subscribe((s) => {
    for (const w of watched) run(w, s);
  });
  return {
    selectors: watched.length + keyed,
    everySet: watched.length,
    renders: () => renders,
    unmount: () => {
      unsubscribe();
      for (const off of unsubscribers) off();
    },
  };
}
