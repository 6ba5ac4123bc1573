// The `video-world` seed: a small world for camera, screen-share and call tests.
// Three people (demo, mira, jonas) and the Echo bot; demo and mira's one-to-one
// conversation, the group "Weekend plans" of the three, demo's conversation with
// Echo; the Space "Night Owls" owned by demo with the others as plain members, a
// text channel and voice channels where everyone may stream (Lounge, Gaming), one
// where nobody but the owner may (AFK), and Echo's channel.
import type { App } from './app.js';
import { hashPassword } from './auth.js';
import { startEchoBot } from './echoBot.js';
import { P } from './permissions.js';
import { addMember, buildSpace, newChannel } from './routes/spaces.js';
import { ensureDm } from './routes/social.js';
import { DEMO_PASSWORD, SEED_ANCHOR_MS } from './seed.js';
import type { ChannelRec } from './state.js';
import { createUser } from './users.js';

const PEOPLE: [string, string][] = [
  ['demo', 'Demo Dana'],
  ['mira', 'Mira'],
  ['jonas', 'Jonas'],
  ['echo', 'Echo'],
];

export async function seedVideoWorld(app: App): Promise<void> {
  const passwordHash = await hashPassword(DEMO_PASSWORD);
  const t0 = SEED_ANCHOR_MS - 30 * 86_400_000;
  const ids = new Map<string, string>();
  PEOPLE.forEach(([username, displayName], i) => {
    const u = createUser(app, { username, displayName, passwordHash, email: `${username}@velko.test`, createdAtMs: t0 + i });
    ids.set(username, u.id);
  });
  const id = (name: string) => ids.get(name)!;
  for (const [a, b] of [
    ['demo', 'mira'],
    ['demo', 'jonas'],
    ['mira', 'jonas'],
  ]) {
    app.world.users.get(id(a))!.relationships.set(id(b), 'friend');
    app.world.users.get(id(b))!.relationships.set(id(a), 'friend');
  }
  app.hub.alwaysOnline.add(id('echo'));

  const space = buildSpace(app, id('demo'), 'Night Owls', { kind: 'emoji', emoji: '🦉' }, 'empty', t0 + 10);
  for (const c of app.world.spaceChannels(space.id)) app.world.channels.delete(c.id);
  for (const n of ['mira', 'jonas']) addMember(app, space, id(n), t0 + 20);
  const at = t0 + 30;
  const text = newChannel(app, { type: 'category', spaceId: space.id, name: 'Text', position: 0 }, at);
  newChannel(app, { type: 'text', spaceId: space.id, name: 'general', parentId: text.id, position: 0 }, at);
  const voice = newChannel(app, { type: 'category', spaceId: space.id, name: 'Voice', position: 1 }, at);
  const channels = new Map<string, ChannelRec>();
  ['Lounge', 'Gaming', 'AFK', 'Echo'].forEach((name, i) =>
    channels.set(name, newChannel(app, { type: 'voice', spaceId: space.id, name, parentId: voice.id, position: i }, at)),
  );
  // The @everyone role has the Space's id.
  channels.get('AFK')!.overwrites.push({ id: space.id, kind: 'role', allow: '0', deny: P.STREAM.toString() });
  startEchoBot(app, id('echo'), channels.get('Echo')!);

  ensureDm(app, id('demo'), id('mira'), at + 10);
  ensureDm(app, id('demo'), id('echo'), at + 10);
  newChannel(app, { type: 'group_dm', name: 'Weekend plans', recipientIds: ['demo', 'mira', 'jonas'].map(id) }, at + 20);
}
