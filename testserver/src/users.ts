import { createHash } from 'node:crypto';
import type { App } from './app.js';
import type { UserRec } from './state.js';

const AVATAR_COLOURS = [
  '#FF8A4C',
  '#E06A9A',
  '#C77DDB',
  '#8A94F0',
  '#5B8DEF',
  '#4FB3C9',
  '#3FB68B',
  '#6BBF59',
  '#E0B34A',
  '#E0735A',
];

/**
 * The default avatar colour, from a hash of the id: ids end in whatever their creation millisecond
 * gives (every seeded one in 0), so the id itself modulo the palette would give everyone one colour.
 */
function avatarColourOf(id: string): string {
  return AVATAR_COLOURS[createHash('sha256').update(id).digest().readUInt32BE(0) % AVATAR_COLOURS.length];
}

export interface NewUser {
  email: string;
  username: string;
  displayName: string;
  passwordHash: string;
  emailVerified?: boolean;
  needsSetup?: boolean;
  createdAtMs?: number;
  avatarColor?: string;
  bio?: string;
}

export function createUser(app: App, n: NewUser): UserRec {
  const w = app.world;
  const ms = n.createdAtMs ?? app.clock.now();
  const id = w.newId(ms);
  const u: UserRec = {
    id,
    username: n.username,
    displayName: n.displayName,
    email: n.email,
    emailVerified: n.emailVerified ?? true,
    needsSetup: n.needsSetup ?? false,
    passwordHash: n.passwordHash,
    avatarUrl: null,
    avatarAnimatedUrl: null,
    avatarColor: n.avatarColor ?? avatarColourOf(id),
    avatarDecoration: null,
    bannerUrl: null,
    bannerAnimatedUrl: null,
    bannerColor: null,
    backgroundUrl: null,
    backgroundAnimatedUrl: null,
    themeColors: null,
    bio: n.bio ?? '',
    pronouns: '',
    joinSoundUrl: null,
    allowPokes: true,
    createdAt: new Date(ms).toISOString(),
    spaceOrder: [],
    presence: { status: 'online', customStatus: null, activities: [], afk: false },
    relationships: new Map(),
    readStates: new Map(),
    closedDms: new Set(),
  };
  w.users.set(id, u);
  w.usersByName.set(u.username, id);
  w.usersByEmail.set(u.email, id);
  return u;
}

export function renameUser(app: App, u: UserRec, username: string): void {
  app.world.usersByName.delete(u.username);
  u.username = username;
  app.world.usersByName.set(username, u.id);
}

export function changeEmail(app: App, u: UserRec, email: string): void {
  app.world.usersByEmail.delete(u.email);
  u.email = email;
  u.emailVerified = true;
  app.world.usersByEmail.set(email, u.id);
}
