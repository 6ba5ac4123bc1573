import type { App } from './app.js';
import type { UserRec } from './state.js';
import { readyPacks } from './expressions.js';
import { visibleVoiceStates } from './voice.js';
import { callsFor } from './calls.js';
import {
  channelView,
  memberView,
  presenceView,
  privateUser,
  publicUser,
  readStateView,
  roleView,
  spaceView,
  visibleChannels,
} from './views.js';

/** The READY payload for a fresh session. */
export function buildReady(app: App, userId: string, sessionId: string) {
  const w = app.world;
  const me = w.users.get(userId)!;
  const spaces = w.userSpaces(userId);
  const channels = [];
  const roles = [];
  const selfMembers = [];
  const known = new Map<string, UserRec>();
  for (const s of spaces) {
    for (const c of visibleChannels(w, userId, s)) channels.push(channelView(c));
    for (const r of w.spaceRoles(s.id)) roles.push(roleView(r));
    selfMembers.push(memberView(s.id, s.members.get(userId)!));
    for (const m of s.members.keys()) known.set(m, w.users.get(m)!);
  }
  for (const c of w.channels.values()) {
    if (!c.recipientIds?.includes(userId)) continue;
    for (const r of c.recipientIds) known.set(r, w.users.get(r)!);
    if (c.type === 'dm' && me.closedDms.has(c.id)) continue;
    channels.push(channelView(c));
  }
  for (const other of me.relationships.keys()) known.set(other, w.users.get(other)!);
  known.delete(userId);
  const users = [...known.values()].filter(Boolean);
  const presences = users
    .map((u) => presenceView(u.id, u.presence, userId, app.hub.isOnline(u.id)))
    .filter((p) => p.status !== 'offline');
  const visible = new Set(channels.map((c) => c.id as string));
  return {
    sessionId,
    user: privateUser(me),
    selfPresence: { status: me.presence.status, customStatus: me.presence.customStatus, activities: me.presence.activities },
    users: users.map(publicUser),
    presences,
    spaces: spaces.map(spaceView),
    channels,
    roles,
    selfMembers,
    relationships: [...me.relationships].map(([uid, type]) => ({ userId: uid, type })),
    readStates: [...me.readStates].filter(([cid]) => visible.has(cid)).map(([cid, rs]) => readStateView(cid, rs)),
    voiceStates: visibleVoiceStates(app, visible),
    expressions: readyPacks(app, userId),
    calls: callsFor(app, userId),
    watchSessions: [],
    musicSessions: [],
    serverTime: app.clock.now(),
    reminders: [],
    scheduled: [],
    savedIds: [],
  };
}

/**
 * The READY of a fresh session as the gateway sends it: as built, unless a
 * control asked for a fault (see `ReadyFault`) to try a client against: one
 * whose own user no client can read, or none at all (null).
 */
export function readyToSend(app: App, userId: string, sessionId: string) {
  const ready = buildReady(app, userId, sessionId);
  const asked = app.control.readyFaults;
  const key = asked.has(userId) ? userId : asked.has('*') ? '*' : null;
  if (key === null) return ready;
  const { fault, times } = asked.get(key)!;
  if (times > 1) asked.set(key, { fault, times: times - 1 });
  else asked.delete(key);
  return fault === 'withheld' ? null : { ...ready, user: { ...ready.user, displayName: null } };
}
