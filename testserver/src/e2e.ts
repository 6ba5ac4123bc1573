// The encryption key directory: each user's public keys (oldest first) and
// the passphrase-sealed backup of their private keys. The server checks the
// shape of what it stores, never the keys themselves: clients check those.
import type { App, Ctx } from './app.js';
import { ApiError, invalid } from './errors.js';
import { toChannel } from './events.js';
import { attachmentView } from './files.js';
import { param, userParam, type Router } from './http.js';
import { insertMessage } from './routes/messages.js';
import { me } from './routes/users.js';
import { messageRecord, type Message } from './state.js';
import { bool, id, int, list, nullable, opt, shape, str, validate, literal } from './validate.js';
import { channelView } from './views.js';

export interface E2eKeyRec {
  keyId: string;
  publicKey: string;
}

export interface KeyBackupRec {
  salt: string;
  iv: string;
  ct: string;
  iterations: number;
}

export interface E2eEntry {
  keys: E2eKeyRec[];
  backup: KeyBackupRec | null;
}

const directories = new WeakMap<App, Map<string, E2eEntry>>();

export function e2eDirectory(app: App): Map<string, E2eEntry> {
  let d = directories.get(app);
  if (!d) directories.set(app, (d = new Map()));
  return d;
}

function entryOf(app: App, userId: string): E2eEntry {
  return e2eDirectory(app).get(userId) ?? { keys: [], backup: null };
}

const backupRule = shape({
  salt: str({ min: 1, max: 64 }),
  iv: str({ min: 1, max: 64 }),
  ct: str({ min: 1, max: 40000 }),
  iterations: int(100_000, 5_000_000),
});

/** E2E_KEYS_UPDATED to the user and everyone who sees them. */
export function announceKeys(app: App, userId: string): void {
  const keys = entryOf(app, userId).keys;
  app.hub.toUsers([userId, ...app.world.audienceOf(userId)], 'E2E_KEYS_UPDATED', { userId, keys });
}

function putKey(ctx: Ctx) {
  const user = me(ctx);
  const b = validate(ctx.body, {
    keyId: str({ min: 32, max: 32, pattern: /^[0-9a-f]{32}$/ }),
    publicKey: str({ min: 1, max: 200 }),
    backup: backupRule,
  });
  const entry = entryOf(ctx.app, user.id);
  const known = entry.keys.find((k) => k.keyId === b.keyId);
  if (known && known.publicKey !== b.publicKey) throw invalid('publicKey', 'This key id belongs to another key');
  const keys = known ? entry.keys : [...entry.keys, { keyId: b.keyId, publicKey: b.publicKey }];
  e2eDirectory(ctx.app).set(user.id, { keys, backup: b.backup });
  announceKeys(ctx.app, user.id);
  return keys;
}

function setDmEncryption(ctx: Ctx) {
  const user = me(ctx);
  const b = validate(ctx.body, { enabled: bool });
  const channel = ctx.app.world.channels.get(param(ctx, 'id'));
  if (!channel || !channel.recipientIds?.includes(user.id)) throw new ApiError(404, 'NOT_FOUND', 'Unknown channel');
  if (channel.type !== 'dm') throw invalid('enabled', 'Only one-to-one conversations can be encrypted');
  channel.e2e = b.enabled;
  toChannel(ctx.app, channel, 'CHANNEL_UPDATED', channelView(channel));
  return channelView(channel);
}

export function registerE2eRoutes(r: Router): void {
  r.get('/e2e/me', (ctx) => {
    const entry = entryOf(ctx.app, me(ctx).id);
    return { keys: entry.keys, backup: entry.backup };
  });
  // A backup of many keys is larger than other bodies.
  r.put('/e2e/key', putKey, { jsonLimit: 64 * 1024 });
  r.get('/users/:userId/e2e-keys', (ctx) => {
    me(ctx);
    return entryOf(ctx.app, userParam(ctx)).keys;
  });
  r.put('/dms/:id/e2e', setDmEncryption);
}

const anyValue = (v: unknown) => v;

/** A hostile server: keys and backups replaced unchecked, messages stored as anyone. */
export function registerE2eControl(r: Router): void {
  const open = { public: true };
  r.put(
    '/e2e/:userId',
    (ctx) => {
      const userId = userParam(ctx);
      const b = validate(ctx.body, { keys: opt(list(anyValue, 0, 1000)), backup: opt(nullable(anyValue)) });
      const entry = entryOf(ctx.app, userId);
      const next: E2eEntry = {
        keys: (b.keys as E2eKeyRec[] | undefined) ?? entry.keys,
        backup: b.backup === undefined ? entry.backup : (b.backup as KeyBackupRec | null),
      };
      e2eDirectory(ctx.app).set(userId, next);
      announceKeys(ctx.app, userId);
      return next;
    },
    open,
  );
  r.get('/e2e/:userId', (ctx) => entryOf(ctx.app, userParam(ctx)), open);
  r.post(
    '/messages',
    (ctx) => {
      const b = validate(ctx.body, {
        channelId: id,
        authorId: id,
        e2e: shape({ v: literal(1), iv: str({ max: 64 }), ct: str({ max: 24000 }), sk: str({ max: 64 }), rk: str({ max: 64 }) }),
        attachmentIds: opt(list(id, 0, 10), []),
      });
      const w = ctx.app.world;
      const channel = w.channels.get(b.channelId);
      if (!channel) throw invalid('channelId', 'Unknown channel');
      const files = b.attachmentIds.map((fid, i) => {
        const f = w.files.get(fid);
        if (!f) throw invalid(`attachmentIds.${i}`, 'Unknown attachment');
        return f;
      });
      const msg = sealedMessage(ctx.app, channel.id, b.authorId, b.e2e, ctx.app.clock.now());
      msg.attachments = files.map((f) => attachmentView(ctx.app, f));
      insertMessage(ctx.app, channel, msg);
      return msg;
    },
    open,
  );
}

export function sealedMessage(app: App, channelId: string, authorId: string, e2e: unknown, at: number): Message {
  return messageRecord({ id: app.world.newId(at), channelId, authorId, content: '', createdAt: new Date(at).toISOString(), e2e });
}
