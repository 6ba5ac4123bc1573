import { performance } from 'node:perf_hooks';
import { handleDispatch, resetDispatchForTests } from '../../web/src/session/dispatch';
import { appStore, resetAppStore, type AppState } from '../../web/src/stores';
import { groupName, isUnread, mentionCountOf, presenceOf, dmRecipients } from '../../web/src/stores/selectors';
import { conversationIds, spaceMarker } from '../../web/src/sidebars/markers';
import { spaceChannels } from '../../web/src/sidebars/grouping';
import { record } from './streams';
const rec = record({ messages: 0, presences: 20000 });
resetDispatchForTests(); resetAppStore();
handleDispatch(JSON.parse(rec.ready));
const state = appStore.getState();
const convs = conversationIds(state.channels);
const groups: Record<string, ((s: AppState) => unknown)[]> = {
  tabs: [], channel: [], recip: [], title: [], unread: [], mentions: [], pres: [], presOf: [], other: [],
};
for (const spaceId of state.spaceOrder) { groups.tabs.push((s) => s.spaces[spaceId]); groups.tabs.push((s) => { const m = spaceMarker(s, spaceId); return m.mentions * 2 + (m.unread ? 1 : 0); }); }
for (const channelId of convs) {
  groups.channel.push((s) => s.channels[channelId]);
  groups.recip.push((s) => dmRecipients(s, s.channels[channelId]));
  groups.title.push((s) => (s.channels[channelId] ? groupName(s, s.channels[channelId]) : ''));
  groups.unread.push((s) => isUnread(s, channelId));
  groups.mentions.push((s) => mentionCountOf(s, channelId));
  const other = dmRecipients(state, state.channels[channelId])[0]?.id;
  groups.pres.push((s) => (other ? s.presences[other] : undefined));
  groups.presOf.push((s) => (other ? presenceOf(s, other) : 'offline'));
}
const open = state.spaceOrder[0];
for (const channel of spaceChannels(state.channels, open)) { groups.other.push((s) => s.channels[channel.id]); groups.other.push((s) => isUnread(s, channel.id)); groups.other.push((s) => mentionCountOf(s, channel.id)); }
const times: Record<string, number> = {};
const s0 = appStore.getState();
for (let round = 0; round < 3; round++) for (const [g, list] of Object.entries(groups)) {
  const t = performance.now();
  for (let i = 0; i < 20000; i++) { const s = { ...s0 }; for (const f of list) f(s); }
  times[g] = (performance.now() - t) / 20000 * 1000;
}
for (const [g, t] of Object.entries(times)) console.log(g, groups[g].length, t.toFixed(2), 'µs per set incl. state copy');
const t = performance.now(); for (let i = 0; i < 20000; i++) { const s = { ...s0 }; void s; } console.log('copy only', ((performance.now() - t) / 20).toFixed(2));
