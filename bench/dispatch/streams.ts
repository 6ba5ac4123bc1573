// Recorded dispatch streams for the dispatch benchmark, generated from a fixed
// seed so every run replays the same frames: one READY for a large account
// (50 Spaces, 2,000 channels, 5,000 members) and a live stream of
// MESSAGE_CREATED and PRESENCE_UPDATED events. Frames are kept as JSON text,
// as they arrive on the socket.

import { seededRandom } from '../../tests/lib/seededRandom';
import { messageRecord } from '../../web/src/stores/records';

export interface Recording {
  ready: string;
  live: string[];
  counts: { spaces: number; channels: number; users: number; messages: number; presences: number };
}

const SPACES = 50;
const CHANNELS = 2000;
const USERS = 5000;
const DMS = 100;
const ME = '1000000000000000001';

export function record(events = { messages: 10_000, presences: 10_000 }, seed = 0xd15c): Recording {
  const rnd = seededRandom(seed);
  const pick = <T>(list: T[]): T => list[Math.floor(rnd() * list.length)];
  let nextId = 2000000000000000000n;
  const id = () => (nextId++).toString();

  const users = Array.from({ length: USERS }, (_, i) => ({
    id: id(),
    username: `user_${i}`,
    displayName: `User ${i}`,
    avatarUrl: null,
    avatarAnimatedUrl: null,
    avatarColor: '#5865f2',
    avatarDecoration: null,
    bannerUrl: null,
    bannerAnimatedUrl: null,
    bannerColor: null,
    backgroundUrl: null,
    backgroundAnimatedUrl: null,
    themeColors: null,
    bio: 'Hello there, this is a short biography line.',
    joinSoundUrl: null,
    allowPokes: true,
    createdAt: '2025-01-01T00:00:00.000Z',
  }));
  const me = {
    ...users[0],
    id: ME,
    username: 'me',
    displayName: 'Me',
    email: 'me@velko.test',
    emailVerified: true,
    needsSetup: false,
  };

  const spaces = Array.from({ length: SPACES }, (_, i) => ({
    id: id(),
    name: `Space ${i}`,
    ownerId: pick(users).id,
    icon: { kind: 'initials' },
    color: '#334455',
    description: '',
  }));

  const channels: any[] = [];
  const perSpace = Math.floor((CHANNELS - DMS) / SPACES);
  for (const space of spaces) {
    const categories: string[] = [];
    for (let c = 0; c < perSpace; c++) {
      const isCategory = c % 10 === 0;
      const channel = {
        id: id(),
        spaceId: space.id,
        type: isCategory ? 'category' : c % 10 === 9 ? 'voice' : 'text',
        name: `channel-${c}`,
        topic: null,
        position: c,
        parentId: isCategory || categories.length === 0 ? null : categories[categories.length - 1],
        lastMessageId: null,
        overwrites: [],
      };
      if (isCategory) categories.push(channel.id);
      channels.push(channel);
    }
  }
  for (let d = 0; channels.length < CHANNELS; d++) {
    channels.push({
      id: id(),
      type: 'dm',
      name: null,
      topic: null,
      position: 0,
      parentId: null,
      lastMessageId: null,
      recipientIds: [ME, users[d + 1].id],
      overwrites: [],
      e2e: false,
    });
  }

  const roles = spaces.flatMap((s) => [
    {
      id: s.id,
      spaceId: s.id,
      name: '@everyone',
      color: null,
      hoist: false,
      position: 0,
      permissions: '104324673',
      isDefault: true,
    },
    ...[1, 2, 3, 4].map((p) => ({
      id: id(),
      spaceId: s.id,
      name: `role ${p}`,
      color: '#aa3355',
      hoist: p === 4,
      position: p,
      permissions: '8',
      isDefault: false,
    })),
  ]);

  const statuses = ['online', 'idle', 'dnd', 'offline'];
  const presences = users.map((u) => ({ userId: u.id, status: pick(statuses), customStatus: null, activities: [] }));
  const textChannels = channels.filter((c) => c.type === 'text' || c.type === 'dm');

  const ready = {
    sessionId: 'bench-session',
    user: me,
    selfPresence: { status: 'online', customStatus: null, activities: [] },
    users,
    presences,
    spaces,
    channels,
    roles,
    selfMembers: spaces.map((s) => ({ spaceId: s.id, userId: ME, nickname: null, roleIds: [] })),
    relationships: users.slice(1, 200).map((u) => ({ userId: u.id, type: 'friend' })),
    readStates: textChannels.map((c) => ({ channelId: c.id, lastReadMessageId: null, mentionCount: 0 })),
    voiceStates: [],
  };

  const live: string[] = [];
  let seq = 1;
  const frame = (t: string, d: unknown) => JSON.stringify({ op: 'dispatch', t, s: ++seq, d });
  let m = 0;
  let p = 0;
  while (m < events.messages || p < events.presences) {
    if (m < events.messages && (p >= events.presences || rnd() < 0.5)) {
      const channel = pick(textChannels);
      const author = rnd() < 0.05 ? ME : pick(users).id;
      live.push(
        frame(
          'MESSAGE_CREATED',
          messageRecord({
            id: id(),
            channelId: channel.id,
            authorId: author,
            content: 'A message of ordinary length, with a few words in it to parse.',
            createdAt: '2026-01-01T00:00:00.000Z',
            mentions: rnd() < 0.1 ? [ME] : [],
          }),
        ),
      );
      m++;
    } else {
      const user = pick(users);
      live.push(
        frame('PRESENCE_UPDATED', {
          userId: user.id,
          status: pick(statuses),
          customStatus: rnd() < 0.2 ? { emoji: null, text: 'busy' } : null,
          activities: rnd() < 0.2 ? [{ type: 'playing', name: 'Chess', startedAt: 1 }] : [],
        }),
      );
      p++;
    }
  }

  return {
    ready: JSON.stringify({ op: 'dispatch', t: 'READY', s: 1, d: ready }),
    live,
    counts: { spaces: spaces.length, channels: channels.length, users: users.length, messages: m, presences: p },
  };
}
