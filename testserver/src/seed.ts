import type { App } from './app.js';
import { hashPassword } from './auth.js';
import { attachmentView } from './files.js';
import { P } from './permissions.js';
import { Prng } from './prng.js';
import { addMember, buildSpace, newChannel } from './routes/spaces.js';
import { ensureDm } from './routes/social.js';
import {
  messageRecord,
  type ChannelRec,
  type Message,
  type PresenceRec,
  type RelType,
  type RoleRec,
  type SpaceRec,
  type UserRec,
} from './state.js';
import { createUser } from './users.js';
import { startEchoBot } from './echoBot.js';
import { seedMarkdown } from './seedMarkdown.js';
import { seedE2e } from './seedE2e.js';
import { seedVideoWorld } from './seedVideo.js';

/** Every seeded account signs in with this password (loopback-only test data). */
export const DEMO_PASSWORD = 'velko-demo';
export const DEMO_EMAIL = 'demo@velko.test';
export const DEMO_USERNAME = 'demo';

/** Seeded times are fixed, so ids and dates are the same on every start. */
export const SEED_ANCHOR_MS = Date.UTC(2026, 10, 30, 18, 0, 0);
const DAY = 86_400_000;

const PEOPLE: [string, string, string][] = [
  ['demo', 'Demo Dana', 'Trying out Velko. Say hi!'],
  ['mira', 'Mira', 'coffee → code → games'],
  ['jonas', 'Jonas', 'Mod of the Night Owls. Be nice.'],
  ['kai', 'Kai', 'Currently reading too many books at once'],
  ['lena', 'Lena', 'Speedrunner, bad at it'],
  ['theo', 'Theo', ''],
  ['noor', 'Noor', 'she/her · synth nerd'],
  ['sam', 'Sam', 'lurker'],
  ['ivy', 'Ivy', 'Photography and late-night raids'],
  ['felix', 'Felix', ''],
  ['rosa', 'Rosa', 'Guild officer, ask me about lfg'],
  ['omar', 'Omar', ''],
  ['yuki', 'Yuki', 'GG no re'],
  ['ben', 'Ben', 'Tank main'],
  ['zoe', 'Zoe', 'Reading: whatever Kai picked'],
  ['max', 'Max', ''],
];

const EMOJI = ['🔥', '😂', '😮', '👏', '❤️', '💀', 'GG', '🎉', '👀', '🙏'];

export const LINES = {
  chat: [
    'hey everyone 👋',
    'anyone up for a round later?',
    'lol',
    'that was **so** close',
    'brb, dinner',
    'good morning ☕',
    'ok that is actually hilarious 😂',
    'can confirm',
    "I'll be on around 9",
    'same here',
    'wait what happened yesterday?',
    'no spoilers please 🙏',
    'gg everyone',
    'that update broke my keybinds again',
    'who has the link to the bracket?',
    '*finally* finished it',
    'I need a nap 💀',
    'that is a ~~bug~~ feature',
    'honestly best session in weeks',
    'did anyone record that?',
    'sending it now',
    'hmm, not sure about that one',
    '> it works on my machine\nclassic',
    'new PB! 🎉',
    'who wants pizza 🍕',
    'ngl I forgot about that',
  ],
  mention: ['{u} are you coming tonight?', 'thanks {u}!', '{u} look at this 👀', 'ping {u} — your turn', '{u} you were right'],
  link: [
    'check this out https://example.com/patch-notes',
    'the schedule is at https://example.org/events/winter',
    'found the guide: https://wiki.example.net/builds#tank',
    'docs: <https://example.com/docs/getting-started>',
    'clip from yesterday https://video.example.com/watch?v=abc123',
    'more in <#{c}>',
  ],
  code: [
    'try this:\n```ts\nconst sorted = ids.sort(compareIds);\nconsole.log(sorted.at(-1));\n```',
    '```bash\nnpm run build && npm test\n```\nworks for me',
    'the fix was one line: `if (!user) return null;`',
    '```python\nfor i in range(3):\n    print("gg")\n```',
    'use `git rebase -i` and squash them',
    '```json\n{ "fov": 103, "sensitivity": 0.42 }\n```\nmy settings',
  ],
  books: [
    'chapter 12 was wild',
    'I like the second narrator more tbh',
    'next pick: something short please',
    '**Spoiler-free** take: the ending lands',
    'who is hosting the next meeting?',
    '||the butler did it|| 😶',
    'halfway through, loving it',
    'the audiobook narrator is great',
  ],
  announce: [
    '**Server update**: new channels for clips and screenshots 🎉',
    'Game night this Friday at 20:00! React if you are in.',
    'Please keep spoilers in the spoiler channel.',
    'Welcome to all the new folks 👋 read the rules in <#{c}>',
  ],
};

interface Plan {
  channel: ChannelRec;
  count: number;
  kinds: (keyof typeof LINES)[];
  authors: string[];
}

export async function seedWorld(app: App): Promise<void> {
  if (app.opts.seed === 'empty') return;
  if (app.opts.seed === 'video-world') return seedVideoWorld(app);
  const rng = new Prng(20261130);
  const passwordHash = await hashPassword(DEMO_PASSWORD);
  const users = new Map<string, UserRec>();
  PEOPLE.forEach(([username, displayName, bio], i) => {
    users.set(
      username,
      createUser(app, {
        username,
        displayName,
        bio,
        passwordHash,
        email: `${username}@velko.test`,
        createdAtMs: SEED_ANCHOR_MS - 400 * DAY + i * 60_000,
      }),
    );
  });
  const u = (name: string) => users.get(name)!;
  // The Echo bot's account: in no Space, nobody's friend, one conversation with demo.
  const echo = createUser(app, {
    username: 'echo',
    displayName: 'Echo',
    bio: 'I play you back a second later. Join my channel or call me to try your voice, camera and stream.',
    passwordHash,
    email: 'echo@velko.test',
    createdAtMs: SEED_ANCHOR_MS - 400 * DAY + PEOPLE.length * 60_000,
  });
  app.hub.alwaysOnline.add(echo.id);

  // ---- Relationships ----
  const rel = (a: string, b: string, ab: RelType, ba: RelType | null) => {
    u(a).relationships.set(u(b).id, ab);
    if (ba) u(b).relationships.set(u(a).id, ba);
  };
  for (const f of ['mira', 'jonas', 'kai', 'lena', 'theo', 'noor', 'ivy']) rel('demo', f, 'friend', 'friend');
  rel('demo', 'sam', 'incoming', 'outgoing');
  rel('demo', 'rosa', 'incoming', 'outgoing');
  rel('demo', 'felix', 'outgoing', 'incoming');
  rel('demo', 'omar', 'blocked', null);
  for (const [a, b] of [
    ['mira', 'jonas'],
    ['mira', 'kai'],
    ['jonas', 'kai'],
    ['lena', 'theo'],
    ['kai', 'zoe'],
  ])
    rel(a, b, 'friend', 'friend');

  // ---- Spaces ----
  const t0 = SEED_ANCHOR_MS - 300 * DAY;
  const owls = buildSpace(app, u('demo').id, 'Night Owls', { kind: 'emoji', emoji: '🦉' }, 'empty', t0);
  const guild = buildSpace(app, u('mira').id, 'Pixel Guild', { kind: 'initials' }, 'empty', t0 + DAY);
  const club = buildSpace(app, u('kai').id, 'Book Club', { kind: 'emoji', emoji: '📚' }, 'empty', t0 + 2 * DAY);
  // The templates' lone "general" is replaced by the layouts below.
  for (const s of [owls, guild, club]) for (const c of app.world.spaceChannels(s.id)) app.world.channels.delete(c.id);

  const role = (s: SpaceRec, name: string, color: string | null, perms: bigint, hoist = true): RoleRec => {
    const r: RoleRec = { id: app.world.newId(t0 + 3 * DAY), spaceId: s.id, name, color, hoist, position: 0, permissions: perms };
    app.world.roles.set(r.id, r);
    return r;
  };
  const rank = (rolesHighFirst: RoleRec[]) => rolesHighFirst.forEach((r, i) => (r.position = rolesHighFirst.length - i));
  const join = (s: SpaceRec, names: string[]) => names.forEach((n) => addMember(app, s, u(n).id, t0 + 4 * DAY));
  const give = (s: SpaceRec, name: string, r: RoleRec) => s.members.get(u(name).id)!.roleIds.push(r.id);
  const layout = (s: SpaceRec, cats: [string, string[]][], ms: number) => {
    const out = new Map<string, ChannelRec>();
    cats.forEach(([cat, names], ci) => {
      const parent = newChannel(app, { type: 'category', spaceId: s.id, name: cat, position: ci }, ms);
      out.set(cat, parent);
      names.forEach((n, i) => {
        const voice = n.startsWith('voice:');
        const name = voice ? n.slice(6) : n;
        out.set(
          name,
          newChannel(app, { type: voice ? 'voice' : 'text', spaceId: s.id, name, parentId: parent.id, position: i }, ms),
        );
      });
    });
    return out;
  };
  const deny = (c: ChannelRec, id: string, kind: 'role' | 'member', allow: bigint, denyBits: bigint) =>
    c.overwrites.push({ id, kind, allow: allow.toString(), deny: denyBits.toString() });

  // Night Owls: owned by demo; a moderators-only channel, a read-only announcements channel and a Muted role.
  join(owls, ['mira', 'jonas', 'kai', 'lena', 'theo', 'noor', 'sam', 'ivy', 'felix']);
  const owlsAdmin = role(owls, 'Admin', '#E0735A', P.ADMINISTRATOR);
  const owlsMod = role(
    owls,
    'Moderator',
    '#5B8DEF',
    P.MANAGE_MESSAGES | P.PIN_MESSAGES | P.KICK_MEMBERS | P.MANAGE_NICKNAMES | P.MANAGE_CHANNELS | P.MUTE_MEMBERS,
  );
  const owlsRegular = role(owls, 'Regular', '#3FB68B', P.MENTION_EVERYONE, false);
  const owlsMuted = role(owls, 'Muted', '#7A7F8C', 0n, false);
  rank([owlsAdmin, owlsMod, owlsRegular, owlsMuted]);
  give(owls, 'mira', owlsAdmin);
  give(owls, 'jonas', owlsMod);
  for (const n of ['kai', 'lena', 'theo', 'noor', 'ivy']) give(owls, n, owlsRegular);
  give(owls, 'sam', owlsMuted);
  const oc = layout(
    owls,
    [
      ['Info', ['announcements', 'rules']],
      ['Text', ['general', 'memes', 'clips', 'dev-talk', 'mods-only']],
      ['Voice', ['voice:Lounge', 'voice:Gaming', 'voice:AFK', 'voice:Echo']],
    ],
    t0 + 5 * DAY,
  );
  // Its bot plays each person's own microphone, camera and stream back to them a second later.
  startEchoBot(app, echo.id, oc.get('Echo')!);
  deny(oc.get('announcements')!, owls.id, 'role', 0n, P.SEND_MESSAGES);
  deny(oc.get('rules')!, owls.id, 'role', 0n, P.SEND_MESSAGES | P.ADD_REACTIONS);
  deny(oc.get('mods-only')!, owls.id, 'role', 0n, P.VIEW_CHANNEL);
  deny(oc.get('mods-only')!, owlsMod.id, 'role', P.VIEW_CHANNEL, 0n);
  for (const name of ['Text', 'general', 'memes', 'clips', 'dev-talk'])
    deny(oc.get(name)!, owlsMuted.id, 'role', 0n, P.SEND_MESSAGES | P.ADD_REACTIONS);
  oc.get('general')!.topic = 'Anything goes. Be kind.';
  oc.get('dev-talk')!.topic = 'Code, tools and `it works on my machine`';

  // Pixel Guild: demo is a plain member without channel management.
  join(guild, ['demo', 'jonas', 'kai', 'rosa', 'omar', 'yuki', 'ben']);
  const gm = role(guild, 'Guild Master', '#E0B34A', P.ADMINISTRATOR);
  const officer = role(
    guild,
    'Officer',
    '#C77DDB',
    P.MANAGE_CHANNELS | P.MANAGE_MESSAGES | P.PIN_MESSAGES | P.CREATE_INVITE | P.MOVE_MEMBERS,
  );
  const member = role(guild, 'Member', '#4FB3C9', 0n, false);
  rank([gm, officer, member]);
  give(guild, 'rosa', officer);
  give(guild, 'jonas', gm);
  for (const n of ['demo', 'kai', 'omar', 'yuki', 'ben']) give(guild, n, member);
  const gc = layout(
    guild,
    [
      ['Info', ['welcome', 'announcements']],
      ['Text', ['general', 'lfg', 'screenshots']],
      ['Voice', ['voice:Squad 1', 'voice:Squad 2', 'voice:AFK']],
    ],
    t0 + 5 * DAY,
  );
  deny(gc.get('welcome')!, guild.id, 'role', 0n, P.SEND_MESSAGES);
  deny(gc.get('announcements')!, guild.id, 'role', 0n, P.SEND_MESSAGES);
  gc.get('lfg')!.topic = 'Looking for group: post your game, time and slots';

  // Book Club.
  join(club, ['demo', 'lena', 'zoe', 'max', 'noor']);
  const host = role(club, 'Host', '#FF8A4C', P.MANAGE_CHANNELS | P.PIN_MESSAGES | P.MANAGE_MESSAGES);
  rank([host]);
  give(club, 'zoe', host);
  const cc = layout(
    club,
    [
      ['Reading', ['general', 'current-book', 'spoilers']],
      ['Hangout', ['voice:Reading Room']],
    ],
    t0 + 5 * DAY,
  );
  cc.get('spoilers')!.topic = 'Spoilers allowed. You have been warned.';

  for (const [s, code] of [
    [owls, 'night-owls'],
    [guild, 'pixel-guild'],
    [club, 'book-club'],
  ] as const) {
    app.world.invites.set(code, {
      code,
      spaceId: s.id,
      inviterId: s.ownerId,
      maxUses: null,
      maxAgeSeconds: null,
      uses: 0,
      createdAt: t0,
    });
  }

  // ---- Direct conversations ----
  const dm = (a: string, b: string) => ensureDm(app, u(a).id, u(b).id, t0 + 10 * DAY).channel;
  const dms = { mira: dm('demo', 'mira'), jonas: dm('demo', 'jonas'), kai: dm('demo', 'kai'), lena: dm('demo', 'lena') };
  ensureDm(app, u('demo').id, echo.id, t0 + 10 * DAY);
  const group1 = newChannel(
    app,
    { type: 'group_dm', name: 'Weekend plans', recipientIds: ['demo', 'mira', 'jonas', 'kai'].map((n) => u(n).id) },
    t0 + 11 * DAY,
  );
  const group2 = newChannel(app, { type: 'group_dm', recipientIds: ['demo', 'lena', 'theo'].map((n) => u(n).id) }, t0 + 11 * DAY);

  // ---- Messages ----
  const ids = (names: string[]) => names.map((n) => u(n).id);
  const owlsTalkers = ids(['demo', 'mira', 'jonas', 'kai', 'lena', 'theo', 'noor', 'ivy', 'felix']);
  const plans: Plan[] = [
    { channel: oc.get('announcements')!, count: 12, kinds: ['announce'], authors: ids(['demo', 'mira']) },
    { channel: oc.get('rules')!, count: 3, kinds: ['announce'], authors: ids(['demo']) },
    { channel: oc.get('general')!, count: 650, kinds: ['chat', 'chat', 'chat', 'mention', 'link'], authors: owlsTalkers },
    { channel: oc.get('memes')!, count: 220, kinds: ['chat', 'link'], authors: owlsTalkers },
    { channel: oc.get('clips')!, count: 120, kinds: ['link', 'chat'], authors: owlsTalkers },
    { channel: oc.get('dev-talk')!, count: 380, kinds: ['code', 'chat', 'link', 'mention'], authors: owlsTalkers },
    { channel: oc.get('mods-only')!, count: 60, kinds: ['chat', 'mention'], authors: ids(['demo', 'mira', 'jonas']) },
    { channel: gc.get('welcome')!, count: 4, kinds: ['announce'], authors: ids(['mira']) },
    { channel: gc.get('announcements')!, count: 10, kinds: ['announce'], authors: ids(['mira', 'jonas']) },
    {
      channel: gc.get('general')!,
      count: 520,
      kinds: ['chat', 'chat', 'mention', 'link'],
      authors: ids(['mira', 'demo', 'jonas', 'kai', 'rosa', 'omar', 'yuki', 'ben']),
    },
    { channel: gc.get('lfg')!, count: 200, kinds: ['chat', 'mention'], authors: ids(['mira', 'demo', 'rosa', 'yuki', 'ben']) },
    { channel: gc.get('screenshots')!, count: 90, kinds: ['link', 'chat'], authors: ids(['mira', 'kai', 'yuki']) },
    {
      channel: cc.get('general')!,
      count: 300,
      kinds: ['books', 'chat', 'mention'],
      authors: ids(['kai', 'demo', 'lena', 'zoe', 'max', 'noor']),
    },
    { channel: cc.get('current-book')!, count: 150, kinds: ['books', 'link'], authors: ids(['kai', 'demo', 'lena', 'zoe']) },
    { channel: cc.get('spoilers')!, count: 80, kinds: ['books'], authors: ids(['kai', 'zoe', 'max']) },
    { channel: dms.mira, count: 200, kinds: ['chat', 'chat', 'link', 'code'], authors: dms.mira.recipientIds! },
    { channel: dms.jonas, count: 100, kinds: ['chat', 'link'], authors: dms.jonas.recipientIds! },
    { channel: dms.kai, count: 80, kinds: ['chat', 'books'], authors: dms.kai.recipientIds! },
    { channel: dms.lena, count: 40, kinds: ['chat'], authors: dms.lena.recipientIds! },
    { channel: group1, count: 150, kinds: ['chat', 'chat', 'mention', 'link'], authors: group1.recipientIds! },
    { channel: group2, count: 60, kinds: ['chat'], authors: group2.recipientIds! },
  ];

  // One timeline across channels, so ids grow with time everywhere.
  const start = SEED_ANCHOR_MS - 30 * DAY;
  const slots: { at: number; plan: Plan }[] = [];
  for (const plan of plans) {
    for (let i = 0; i < plan.count; i++) slots.push({ at: start + Math.floor(rng.next() * 30 * DAY), plan });
  }
  slots.sort((a, b) => a.at - b.at);
  const recent = new Map<string, Message[]>();
  const textChannels = new Map<string, ChannelRec[]>();
  const fill = (text: string, plan: Plan, authorId: string) => {
    if (text.includes('{u}')) {
      const others = plan.authors.filter((a) => a !== authorId);
      text = text.replace('{u}', `<@${rng.pick(others.length ? others : plan.authors)}>`);
    }
    if (text.includes('{c}')) {
      const sid = plan.channel.spaceId;
      let list = sid ? textChannels.get(sid) : undefined;
      if (sid && !list) textChannels.set(sid, (list = app.world.spaceChannels(sid).filter((c) => c.type === 'text')));
      text = text.replace('{c}', list ? rng.pick(list).id : plan.channel.id);
    }
    return text;
  };

  for (const { at, plan } of slots) {
    const authorId = rng.pick(plan.authors);
    const kind = rng.pick(plan.kinds);
    const content = fill(rng.pick(LINES[kind]), plan, authorId);
    const ch = plan.channel;
    const mentions = [...content.matchAll(/<@(\d+)>/g)].map((m) => m[1]).filter((x, i, a) => a.indexOf(x) === i);
    const prev = recent.get(ch.id) ?? [];
    let reference: Message['reference'] = null;
    if (prev.length > 3 && rng.chance(0.08)) {
      const target = prev[prev.length - 1 - rng.int(0, Math.min(5, prev.length - 1))];
      reference = { messageId: target.id, authorId: target.authorId, content: target.content };
      if (target.authorId !== authorId && !mentions.includes(target.authorId)) mentions.push(target.authorId);
    }
    const msg = seedMessage(app, ch, authorId, content, at);
    msg.reference = reference;
    msg.mentions = mentions;
    if (rng.chance(0.1)) {
      const who = plan.authors.filter(() => rng.chance(0.4));
      for (const e of new Set([rng.pick(EMOJI), rng.pick(EMOJI)])) {
        const userIds = who.length ? who : [rng.pick(plan.authors)];
        msg.reactions.push({ emoji: e, count: userIds.length, userIds: [...userIds] });
      }
    }
    if (rng.chance(0.03)) msg.editedAt = new Date(at + rng.int(10_000, 600_000)).toISOString();
    if (rng.chance(0.01) && ch.pins.length < 5) {
      msg.pinned = true;
      ch.pins.push(msg.id);
    }
    prev.push(msg);
    if (prev.length > 10) prev.shift();
    recent.set(ch.id, prev);
  }

  if (app.opts.seedScale > 0) {
    const bench = newChannel(
      app,
      {
        type: 'text',
        spaceId: owls.id,
        name: 'benchmark',
        parentId: oc.get('Text')!.id,
        position: 10,
        topic: `${app.opts.seedScale} seeded messages`,
      },
      SEED_ANCHOR_MS,
    );
    seedBulk(app, bench, owlsTalkers, app.opts.seedScale, SEED_ANCHOR_MS, rng);
  }

  // ---- A few people look online, so lists, dots and activity lines have something to show ----
  const seen: [string, PresenceRec][] = [
    ['mira', { status: 'online', customStatus: { emoji: '☕', text: 'second coffee' }, activities: [], afk: false }],
    [
      'jonas',
      {
        status: 'online',
        customStatus: null,
        activities: [{ type: 'playing', name: 'Deep Rock Galactic', startedAt: SEED_ANCHOR_MS }],
        afk: false,
      },
    ],
    ['kai', { status: 'idle', customStatus: { emoji: '📚', text: 'reading' }, activities: [], afk: false }],
    [
      'noor',
      {
        status: 'dnd',
        customStatus: null,
        activities: [{ type: 'listening', name: 'Synthwave Radio', startedAt: SEED_ANCHOR_MS }],
        afk: false,
      },
    ],
    ['rosa', { status: 'online', customStatus: null, activities: [], afk: true }],
    [
      'yuki',
      {
        status: 'online',
        customStatus: null,
        activities: [{ type: 'playing', name: 'Rocket League', startedAt: SEED_ANCHOR_MS }],
        afk: false,
      },
    ],
  ];
  for (const [name, presence] of seen) {
    u(name).presence = presence;
    app.hub.alwaysOnline.add(u(name).id);
  }

  // ---- Read markers: most things read, a few channels behind with mentions ----
  const demo = u('demo');
  for (const c of app.world.channels.values()) {
    const visible = c.recipientIds
      ? c.recipientIds.includes(demo.id)
      : c.spaceId && demo.spaceOrder.includes(c.spaceId) && app.world.channelPermissions(demo.id, c) !== 0n;
    if (!visible || !c.messageIds.length) continue;
    // Pixel Guild stays fully read, so one Space shows no marker at all.
    const behind = rng.chance(0.4) && c.spaceId !== guild.id ? rng.int(1, 12) : 0;
    const idx = Math.max(0, c.messageIds.length - 1 - behind);
    const last = c.messageIds[idx];
    let mentionCount = 0;
    for (const mid of c.messageIds.slice(idx + 1)) {
      const m = app.world.messages.get(mid)!;
      if (m.authorId !== demo.id && (c.recipientIds || m.mentions.includes(demo.id))) mentionCount++;
    }
    demo.readStates.set(c.id, { lastReadMessageId: last, mentionCount });
  }

  seedMarkdown(app, {
    owls,
    guild,
    textCategory: oc.get('Text')!,
    general: oc.get('general')!,
    user: u,
    at: SEED_ANCHOR_MS + DAY,
    addMessage: (ch, a, text, at) => seedMessage(app, ch, a, text, at),
  });

  // ---- demo and mira's conversation is encrypted; demo has read it all ----
  const dmRead = demo.readStates.get(dms.mira.id);
  const wasRead = dmRead?.lastReadMessageId === dms.mira.lastMessageId;
  seedE2e(app, { demo: demo.id, mira: u('mira').id }, dms.mira, SEED_ANCHOR_MS + 2 * DAY, app.opts.seedE2e);
  if (wasRead)
    demo.readStates.set(dms.mira.id, { lastReadMessageId: dms.mira.lastMessageId, mentionCount: dmRead!.mentionCount });
}

function seedMessage(app: App, ch: ChannelRec, authorId: string, content: string, at: number): Message {
  const id = app.world.newId(at);
  const msg = messageRecord({ id, channelId: ch.id, authorId, content, createdAt: new Date(at).toISOString() });
  app.world.messages.set(id, msg);
  ch.messageIds.push(id);
  ch.lastMessageId = id;
  return msg;
}

/** A one-pixel PNG; the seeded images claim larger sizes so timelines lay them out as photos. */
const PIXEL_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
const BENCH_IMAGES: [string, number, number][] = [
  ['sunset.png', 1280, 720],
  ['screenshot.png', 1920, 1080],
  ['meme.png', 800, 800],
  ['cat.png', 600, 900],
];
const BENCH_EMOJI = ['👍', '😂', '🎉', '❤️', '👀', '🔥'];
const MESSAGES_PER_DAY = 500;

/**
 * Many messages in one channel, fast and the same on every run: runs of one
 * author, a new day every ~500 messages (ending at `until`), code blocks and
 * links from the pool, an image on about every 30th, reactions on about every
 * 12th and a reply on about every 40th.
 */
function seedBulk(app: App, ch: ChannelRec, authors: string[], n: number, until: number, rng: Prng): void {
  const pool: string[] = [];
  const kinds = ['chat', 'chat', 'chat', 'link', 'code'] as const;
  for (let i = 0; i < 256; i++) pool.push(rng.pick(LINES[kinds[i % kinds.length]]).replace('{c}', ch.id));
  const images = BENCH_IMAGES.map(([filename, width, height]) => {
    const f = {
      id: app.world.newId(until),
      ownerId: authors[0],
      channelId: ch.id,
      filename,
      contentType: 'image/png',
      data: PIXEL_PNG,
      width,
      height,
      usedBy: null,
    };
    app.world.files.set(f.id, f);
    return attachmentView(app, f) as unknown as Message['attachments'][number];
  });
  const days = Math.ceil(n / MESSAGES_PER_DAY);
  const dayStart = until - days * 86_400_000;
  const step = Math.floor(86_400_000 / 2 / MESSAGES_PER_DAY);
  let author = authors[0];
  let runLeft = 0;
  for (let i = 0; i < n; i++) {
    if (runLeft-- <= 0) {
      author = rng.pick(authors);
      runLeft = rng.int(0, 5);
    }
    const day = Math.floor(i / MESSAGES_PER_DAY);
    const at = dayStart + day * 86_400_000 + 8 * 3_600_000 + (i % MESSAGES_PER_DAY) * step;
    const m = seedMessage(app, ch, author, pool[i & 255], at);
    if (i % 30 === 7) m.attachments = [images[(i / 30) & 3]];
    if (i % 12 === 5) {
      const emoji = BENCH_EMOJI[i % BENCH_EMOJI.length];
      const userIds = authors.slice(0, 1 + (i % Math.min(4, authors.length)));
      m.reactions = [{ emoji, count: userIds.length, userIds }];
    }
    if (i % 40 === 21 && i > 10) {
      const target = app.world.messages.get(ch.messageIds[ch.messageIds.length - 1 - rng.int(1, 10)])!;
      m.reference = { messageId: target.id, authorId: target.authorId, content: target.content };
    }
  }
}
