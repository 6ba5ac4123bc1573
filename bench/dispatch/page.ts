// The page's store subscriptions, mounted without React for the dispatch
// benchmark. Every `set` runs every mounted selector (zustand calls each
// `useStore` listener, which re-runs its selector and compares the answer with
// Object.is, or shallowly under `useShallow`), so the cost of an event in the
// page is the store write plus this fan-out. The selectors are those of the
// mounted sidebars: a tab per Space, the Home tab, every conversation row of
// the Home list, the channel list of one open Space, and the account button.
import { shallow } from 'zustand/shallow';
import { appStore, type AppState } from '../../web/src/stores';
import { groupName, isUnread, mentionCountOf, presenceOf, dmRecipients } from '../../web/src/stores/selectors';
import { conversationIds, homeCount, incomingRequestCount, spaceMarker } from '../../web/src/sidebars/markers';
import { spaceChannels, spaceTabOrder } from '../../web/src/sidebars/grouping';

type Equal = (a: unknown, b: unknown) => boolean;

export interface MountedPage {
  /** Selectors mounted. */
  selectors: number;
  /** Selector answers that changed, i.e. component re-renders React would do. */
  renders(): number;
  unmount(): void;
}

export function mountPage(): MountedPage {
  const state = appStore.getState();
  const watched: { select: (s: AppState) => unknown; equal: Equal; last: unknown }[] = [];
  const watch = (select: (s: AppState) => unknown, equal: Equal = Object.is) => watched.push({ select, equal, last: select(state) });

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
  watch((s) => conversationIds(s.channels), shallow);
  watch(incomingRequestCount);
  for (const channelId of conversationIds(state.channels)) {
    watch((s) => s.channels[channelId]);
    watch((s) => dmRecipients(s, s.channels[channelId]), shallow);
    watch((s) => (s.channels[channelId] ? groupName(s, s.channels[channelId]) : ''));
    watch((s) => isUnread(s, channelId));
    watch((s) => mentionCountOf(s, channelId));
    const other = dmRecipients(state, state.channels[channelId])[0]?.id;
    watch((s) => (other ? s.presences[other] : undefined));
    watch((s) => (other ? presenceOf(s, other) : 'offline'));
  }

  // The open Space's channel list.
  const open = state.spaceOrder[0];
  if (open) {
    watch((s) => spaceChannels(s.channels, open), shallow);
    for (const channel of spaceChannels(state.channels, open)) {
      watch((s) => s.channels[channel.id]);
      watch((s) => isUnread(s, channel.id));
      watch((s) => mentionCountOf(s, channel.id));
    }
  }

  // Account button.
  watch((s) => s.me);
  watch((s) => (s.me ? presenceOf(s, s.me.id) : 'offline'));

  let renders = 0;
  const unsubscribe = appStore.subscribe((s) => {
    for (const w of watched) {
      const next = w.select(s);
      if (!w.equal(w.last, next)) {
        w.last = next;
        renders++;
      }
    }
  });
  return { selectors: watched.length, renders: () => renders, unmount: unsubscribe };
}
