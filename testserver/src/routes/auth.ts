import type { Ctx, App } from '../app.js';
import { hashPassword, newCode, takeCode, verifyPassword, CODE_TTL_MS, type PendingCode } from '../auth.js';
import { ApiError, invalid, unauthorized } from '../errors.js';
import type { Router } from '../http.js';
import { createUser } from '../users.js';
import {
  codeRule,
  deviceNameRule,
  displayNameRule,
  emailRule,
  opt,
  passwordRule,
  str,
  usernameRule,
  validate,
} from '../validate.js';

interface PendingSignup {
  email: string;
  username: string;
  displayName: string | null;
  passwordHash: string;
}

/** Registrations waiting for their e-mailed code, by e-mail address. */
const pendingSignups = new WeakMap<App, Map<string, PendingCode<PendingSignup>>>();
/** Password resets waiting for their code, by e-mail address. */
const pendingResets = new WeakMap<App, Map<string, PendingCode<string>>>();

function mapOf<T>(wm: WeakMap<App, Map<string, T>>, app: App): Map<string, T> {
  let m = wm.get(app);
  if (!m) wm.set(app, (m = new Map()));
  return m;
}

function usernameTaken(app: App, username: string): boolean {
  if (app.world.usersByName.has(username)) return true;
  for (const p of mapOf(pendingSignups, app).values()) {
    if (p.data.username === username && p.expiresAt > app.clock.now()) return true;
  }
  return false;
}

/** Sign-in attempts one address may make per minute over all accounts (each account has its 10 on top). */
const ATTEMPTS_PER_ADDRESS = 50;

/** The caller's address, IPv4 ones without their IPv6 prefix. */
function clientAddress(ctx: Ctx): string {
  return (ctx.req.socket.remoteAddress ?? '').replace(/^::ffff:/, '');
}

/**
 * Sign-in budgets count per account and address: the username and the e-mail of one account share
 * one, and guesses from one address never lock the owner out elsewhere. Unknown logins are
 * counted by their text, so the answers do not tell which accounts exist. Every attempt is
 * counted before the password is checked (parallel guesses cannot overrun a budget); a success
 * clears its account budget and gives its attempt back to the address.
 */
async function login(ctx: Ctx) {
  const { app } = ctx;
  const b = validate(ctx.body, {
    login: str({ min: 1, max: 254, trim: true }),
    password: str({ min: 1, max: 256 }),
    deviceName: deviceNameRule,
  });
  const key = b.login.toLowerCase();
  const id = key.includes('@') ? app.world.usersByEmail.get(key) : app.world.usersByName.get(key);
  const user = id ? app.world.users.get(id) : undefined;
  const address = clientAddress(ctx);
  const accountKey = `login:${user ? user.id : `?${key}`}@${address}`;
  const addressKey = `login-address:${address}`;
  app.loginLimiter.hit(accountKey);
  app.loginLimiter.hit(addressKey, ATTEMPTS_PER_ADDRESS);
  const ok = await verifyPassword(b.password, user?.passwordHash ?? null);
  if (!user || !ok) {
    throw new ApiError(401, 'INVALID_CREDENTIALS', 'That email/username and password don’t match');
  }
  app.loginLimiter.reset(accountKey);
  app.loginLimiter.refund(addressKey);
  return app.tokens.issue(user.id, b.deviceName ?? '');
}

async function register(ctx: Ctx) {
  const { app } = ctx;
  const b = validate(ctx.body, {
    email: emailRule,
    username: usernameRule,
    displayName: opt(displayNameRule),
    password: passwordRule,
    deviceName: deviceNameRule,
  });
  const fields: Record<string, string> = {};
  if (app.world.usersByEmail.has(b.email)) fields.email = 'This email is already registered';
  const pending = mapOf(pendingSignups, app);
  const mine = pending.get(b.email);
  // A repeated registration for the same address (the "Send a new code" link) may keep its username.
  if (usernameTaken(app, b.username) && mine?.data.username !== b.username) fields.username = 'That username is taken';
  if (Object.keys(fields).length) throw new ApiError(400, 'VALIDATION', Object.values(fields)[0], fields);
  app.loginLimiter.hit(`mail:${b.email}`);
  const { code, codeHash } = newCode();
  pending.set(b.email, {
    codeHash,
    expiresAt: app.clock.now() + CODE_TTL_MS,
    attempts: 0,
    data: {
      email: b.email,
      username: b.username,
      displayName: b.displayName ?? null,
      passwordHash: await hashPassword(b.password),
    },
  });
  app.sendMail(b.email, 'Your Velko sign-up code', `Your code is ${code}. It works for 15 minutes.`, code);
  return { pending: true, email: b.email };
}

async function verify(ctx: Ctx) {
  const { app } = ctx;
  const b = validate(ctx.body, { email: emailRule, code: codeRule, deviceName: deviceNameRule });
  const data = takeCode(mapOf(pendingSignups, app), b.email, b.code, app.clock.now());
  if (!data) throw invalid('code', 'That code is wrong or has expired');
  if (app.world.usersByEmail.has(data.email)) throw invalid('email', 'This email is already registered');
  if (app.world.usersByName.has(data.username)) throw invalid('username', 'That username is taken');
  const user = createUser(app, {
    email: data.email,
    username: data.username,
    displayName: data.displayName ?? data.username,
    passwordHash: data.passwordHash,
    emailVerified: true,
  });
  return app.tokens.issue(user.id, b.deviceName ?? '');
}

function forgot(ctx: Ctx) {
  const { app } = ctx;
  const b = validate(ctx.body, { email: emailRule });
  app.loginLimiter.hit(`mail:${b.email}`);
  const id = app.world.usersByEmail.get(b.email);
  const user = id ? app.world.users.get(id) : undefined;
  // Same answer whether or not the account exists, so the form reveals nobody's address.
  if (user && user.emailVerified) {
    const { code, codeHash } = newCode();
    mapOf(pendingResets, app).set(b.email, { codeHash, expiresAt: app.clock.now() + CODE_TTL_MS, attempts: 0, data: user.id });
    app.sendMail(b.email, 'Reset your Velko password', `Your code is ${code}. It works for 15 minutes.`, code);
  }
  return undefined;
}

async function reset(ctx: Ctx) {
  const { app } = ctx;
  const b = validate(ctx.body, { email: emailRule, code: codeRule, newPassword: passwordRule, deviceName: deviceNameRule });
  const userId = takeCode(mapOf(pendingResets, app), b.email, b.code, app.clock.now());
  const user = userId ? app.world.users.get(userId) : undefined;
  if (!user) throw invalid('code', 'That code is wrong or has expired');
  user.passwordHash = await hashPassword(b.newPassword);
  // A reset ends every other session of the account.
  app.tokens.revokeUser(user.id);
  return app.tokens.issue(user.id, b.deviceName ?? '');
}

function refresh(ctx: Ctx) {
  const b = validate(ctx.body, { refreshToken: str({ min: 20, max: 512 }) });
  return ctx.app.tokens.rotate(b.refreshToken);
}

/**
 * Ends the device session named by the bearer token, or, without one, by the `refreshToken` in
 * the body: a client whose access token cannot be had (its refresh hangs) can still sign out.
 */
function logout(ctx: Ctx) {
  const { tokens } = ctx.app;
  if (ctx.req.headers.authorization !== undefined) {
    tokens.revokeFamilies([tokens.fromHeaders(ctx.req.headers).familyId]);
    return undefined;
  }
  const b = validate(ctx.body ?? {}, { refreshToken: str({ min: 20, max: 512 }) });
  const family = tokens.familyOfRefresh(b.refreshToken);
  if (family === null) throw unauthorized('Your session has ended. Sign in again.');
  tokens.revokeFamilies([family]);
  return undefined;
}

export function registerAuth(r: Router): void {
  r.post('/auth/login', login, { public: true });
  r.post('/auth/register', register, { public: true });
  r.post('/auth/register/verify', verify, { public: true });
  r.post('/auth/forgot', forgot, { public: true });
  r.post('/auth/reset', reset, { public: true });
  r.post('/auth/refresh', refresh, { public: true });
  r.post('/auth/logout', logout, { public: true });
}
