import type { App, Ctx } from '../app.js';
import { hashPassword, newCode, takeCode, verifyPassword, CODE_TTL_MS, type PendingCode } from '../auth.js';
import { ApiError, invalid, notFound } from '../errors.js';
import { broadcastUser } from '../events.js';
import { userParam, type Router } from '../http.js';
import type { UserRec } from '../state.js';
import { changeEmail, renameUser } from '../users.js';
import {
  bool,
  codeRule,
  colour,
  cropRule,
  displayNameRule,
  emailRule,
  httpUrl,
  list,
  literal,
  nullable,
  oneOf,
  opt,
  passwordRule,
  str,
  usernameRule,
  validate,
} from '../validate.js';
import { privateUser, publicUser } from '../views.js';
import { FileLink, fileAt, isImage, parseUpload, storeUpload } from '../files.js';

const DECORATIONS = ['orbit', 'aurora', 'rainbow', 'flame', 'neon', 'sparkle', 'pulse', 'headset'] as const;
const IMAGE_KINDS = { avatar: 8 * 1024 * 1024, banner: 10 * 1024 * 1024, background: 10 * 1024 * 1024 } as const;
type ImageKind = keyof typeof IMAGE_KINDS;

const pendingEmail = new WeakMap<App, Map<string, PendingCode<string>>>();
function emailMap(app: App) {
  let m = pendingEmail.get(app);
  if (!m) pendingEmail.set(app, (m = new Map()));
  return m;
}

export function me(ctx: Ctx): UserRec {
  const u = ctx.app.world.users.get(ctx.userId);
  if (!u) throw new ApiError(401, 'UNAUTHORIZED', 'Not logged in');
  return u;
}

function updateMe(ctx: Ctx) {
  const u = me(ctx);
  const b = validate(ctx.body, {
    username: opt(usernameRule),
    finishSetup: opt(literal(true)),
    displayName: opt(displayNameRule),
    bio: opt(str({ max: 190 })),
    avatarColor: opt(colour),
    pronouns: opt(str({ max: 40, trim: true })),
    bannerColor: opt(nullable(colour)),
    themeColors: opt(nullable(list(colour, 2, 2))),
    avatarDecoration: opt(nullable(oneOf(DECORATIONS))),
    allowPokes: opt(bool),
  });
  if (b.username !== undefined && b.username !== u.username) {
    if (ctx.app.world.usersByName.has(b.username)) throw invalid('username', 'That username is taken');
    renameUser(ctx.app, u, b.username);
  }
  if (b.finishSetup) u.needsSetup = false;
  if (b.displayName !== undefined) u.displayName = b.displayName;
  if (b.bio !== undefined) u.bio = b.bio;
  if (b.avatarColor !== undefined) u.avatarColor = b.avatarColor;
  if (b.pronouns !== undefined) u.pronouns = b.pronouns;
  if (b.bannerColor !== undefined) u.bannerColor = b.bannerColor;
  if (b.themeColors !== undefined) u.themeColors = b.themeColors as [string, string] | null;
  if (b.avatarDecoration !== undefined) u.avatarDecoration = b.avatarDecoration;
  if (b.allowPokes !== undefined) u.allowPokes = b.allowPokes;
  broadcastUser(ctx.app, u.id);
  return privateUser(u);
}

function getUser(ctx: Ctx) {
  const id = userParam(ctx);
  if (id === ctx.userId) return privateUser(me(ctx));
  const u = ctx.app.world.users.get(id);
  if (!u) throw notFound('user');
  return publicUser(u);
}

async function changePassword(ctx: Ctx) {
  const u = me(ctx);
  const b = validate(ctx.body, { currentPassword: str({ min: 1, max: 256 }), newPassword: passwordRule });
  if (!(await verifyPassword(b.currentPassword, u.passwordHash))) throw invalid('currentPassword', 'Wrong password');
  u.passwordHash = await hashPassword(b.newPassword);
  // Other devices must sign in again with the new password; this one stays signed in.
  ctx.app.tokens.revokeUser(u.id, ctx.familyId);
  return undefined;
}

async function requestEmail(ctx: Ctx) {
  const u = me(ctx);
  const b = validate(ctx.body, { email: emailRule, password: str({ min: 1, max: 256 }) });
  if (!(await verifyPassword(b.password, u.passwordHash))) throw invalid('password', 'Wrong password');
  if (ctx.app.world.usersByEmail.has(b.email)) throw invalid('email', 'This email is already registered');
  ctx.app.loginLimiter.hit(`mail:${b.email}`);
  const { code, codeHash } = newCode();
  emailMap(ctx.app).set(u.id, { codeHash, expiresAt: ctx.app.clock.now() + CODE_TTL_MS, attempts: 0, data: b.email });
  ctx.app.sendMail(b.email, 'Confirm your new Velko email', `Your code is ${code}. It works for 15 minutes.`, code);
  return undefined;
}

function confirmEmail(ctx: Ctx) {
  const u = me(ctx);
  const b = validate(ctx.body, { code: codeRule });
  const email = takeCode(emailMap(ctx.app), u.id, b.code, ctx.app.clock.now());
  if (!email) throw invalid('code', 'That code is wrong or has expired');
  if (ctx.app.world.usersByEmail.has(email)) throw invalid('code', 'This email is already registered');
  changeEmail(ctx.app, u, email);
  broadcastUser(ctx.app, u.id);
  return privateUser(u);
}

function imageKind(ctx: Ctx): ImageKind {
  const k = ctx.params.kind;
  // Own keys only: `in` would also find `constructor`, `__proto__` and the rest of Object.prototype.
  if (!Object.hasOwn(IMAGE_KINDS, k)) throw notFound('route');
  return k as ImageKind;
}

function setImage(u: UserRec, kind: ImageKind, url: FileLink | null): void {
  if (kind === 'avatar') u.avatarUrl = url;
  else if (kind === 'banner') u.bannerUrl = url;
  else u.backgroundUrl = url;
}

function uploadImage(ctx: Ctx) {
  const u = me(ctx);
  const kind = imageKind(ctx);
  const part = parseUpload(ctx, IMAGE_KINDS[kind]);
  if (!part.contentType.startsWith('image/')) throw invalid('file', 'Choose a PNG, JPEG, GIF or WebP image');
  const file = storeUpload(ctx.app, u.id, null, part);
  if (!file.width) throw invalid('file', 'Choose a PNG, JPEG, GIF or WebP image');
  setImage(u, kind, new FileLink(ctx.app, file));
  broadcastUser(ctx.app, u.id);
  return privateUser(u);
}

/**
 * Linking an image by address: this server never fetches what users paste, so only an address of
 * an image the caller uploaded here is taken (anyone else's, private ones in conversations
 * included, answers as if it were not there), and the record keeps the file, not the pasted text.
 */
function linkImage(ctx: Ctx) {
  const u = me(ctx);
  const kind = imageKind(ctx);
  const b = validate(ctx.body, { url: httpUrl(2048), crop: opt(cropRule) });
  const file = fileAt(ctx.app, b.url)?.file;
  if (!file || file.ownerId !== u.id || !isImage(file)) {
    throw invalid('url', 'This server only takes images uploaded to it; upload the file instead');
  }
  if (file.data.length > IMAGE_KINDS[kind]) {
    throw invalid('url', `Choose an image of at most ${IMAGE_KINDS[kind] / (1024 * 1024)} MB`);
  }
  setImage(u, kind, new FileLink(ctx.app, file));
  broadcastUser(ctx.app, u.id);
  return privateUser(u);
}

/**
 * Link previews for the profile editor. Resolving a page to its image would mean fetching what a
 * user pasted, which this server never does: only addresses of files uploaded here resolve.
 */
function resolveMedia(ctx: Ctx) {
  const b = validate(ctx.body, { url: httpUrl(2048) });
  // A signed address was handed to the caller already; a plain one opens only the caller's own files.
  const hit = fileAt(ctx.app, b.url);
  if (!hit || !isImage(hit.file) || (!hit.signed && hit.file.ownerId !== ctx.userId)) {
    throw invalid('url', "This server doesn't preview links; upload the image instead");
  }
  return { url: new FileLink(ctx.app, hit.file) };
}

function removeImage(ctx: Ctx) {
  const u = me(ctx);
  setImage(u, imageKind(ctx), null);
  broadcastUser(ctx.app, u.id);
  return privateUser(u);
}

function reorderSpaces(ctx: Ctx) {
  const u = me(ctx);
  const b = validate(ctx.body, { order: list(str({ min: 1, max: 20 }), 0, 100) });
  const mine = new Set(u.spaceOrder);
  const seen = new Set<string>();
  for (const [i, id] of b.order.entries()) {
    if (!mine.has(id) || seen.has(id)) throw invalid(`order.${i}`, 'Unknown Space');
    seen.add(id);
  }
  // Spaces left out keep their relative order after the listed ones.
  u.spaceOrder = [...b.order, ...u.spaceOrder.filter((id) => !seen.has(id))];
  return undefined;
}

export function registerUsers(r: Router): void {
  r.get('/users/@me', (ctx) => privateUser(me(ctx)));
  r.patch('/users/@me', updateMe);
  r.get('/users/:userId', getUser);
  r.post('/users/@me/password', changePassword);
  r.post('/users/@me/email', requestEmail);
  r.post('/users/@me/email/confirm', confirmEmail);
  r.put('/users/@me/spaces/order', reorderSpaces);
  r.put('/users/@me/:kind', uploadImage, { rawLimit: 10 * 1024 * 1024 + 65536 });
  r.post('/users/@me/:kind/url', linkImage);
  r.delete('/users/@me/:kind', removeImage);
  r.post('/media/resolve', resolveMedia);
}
