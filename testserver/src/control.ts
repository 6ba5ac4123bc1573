import type { App, Ctx, Fault } from './app.js';
import { hashPassword } from './auth.js';
import { DisconnectReason } from '@livekit/protocol';
import { invalid } from './errors.js';
import { echoRings } from './echoBot.js';
import type { Router } from './http.js';
import type { Hub } from './hub.js';
import { isId } from './ids.js';
import { createUser } from './users.js';
import { addMember } from './routes/spaces.js';
import { registerExpressionControl } from './expressions.js';
import { registerNotifyControl } from './notifyControl.js';
import {
  bool,
  emailRule,
  int,
  list,
  nullable,
  oneOf,
  opt,
  shape,
  str,
  usernameRule,
  validate,
  displayNameRule,
  id,
} from './validate.js';
import { publicUser, spaceBundle } from './views.js';

const anyValue = (v: unknown) => v;

/** Test hooks under /__control/, mounted only with --control. */
export function registerControl(r: Router): void {
  const open = { public: true };
  registerExpressionControl(r);
  registerNotifyControl(r);

  r.post(
    '/dispatch',
    (ctx) => {
      const b = validate(ctx.body, {
        t: str({ min: 1, max: 64, pattern: /^[A-Z][A-Z0-9_]*$/ }),
        d: opt(anyValue, null),
        userId: opt(id),
        userIds: opt(list(id, 0, 10000)),
      });
      sendEvent(ctx.app.hub, b.t, b.d, b.userIds ?? (b.userId ? [b.userId] : null));
      return { ok: true };
    },
    open,
  );

  // Events sent one after another in one go, so that they reach the client
  // together, faster than it draws frames (a flood, whatever the load).
  r.post(
    '/dispatch/burst',
    (ctx) => {
      const b = validate(ctx.body, {
        events: list(shape({ t: str({ min: 1, max: 64, pattern: /^[A-Z][A-Z0-9_]*$/ }), d: opt(anyValue, null) }), 1, 5000),
        userId: opt(id),
      });
      for (const e of b.events) sendEvent(ctx.app.hub, e.t, e.d, b.userId ? [b.userId] : null);
      return { sent: b.events.length };
    },
    open,
  );

  r.post(
    '/close',
    (ctx) => {
      const b = validate(ctx.body ?? {}, {
        userId: opt(id),
        code: opt(int(1000, 4999), 4000),
        reason: opt(str({ max: 120 }), 'closed by control'),
      });
      const closed = ctx.app.hub.closeUsers(b.userId ? [b.userId] : null, b.code, b.reason);
      return { closed };
    },
    open,
  );

  r.post(
    '/reconnect',
    (ctx) => {
      const b = validate(ctx.body ?? {}, {
        userId: opt(id),
        op: opt(oneOf(['reconnect', 'invalid_session'] as const), 'reconnect'),
      });
      let n = 0;
      for (const s of ctx.app.hub.sessions.values()) {
        if ((!b.userId || s.userId === b.userId) && s.socket) {
          s.socket.send(JSON.stringify({ op: b.op }));
          if (b.op === 'invalid_session') ctx.app.hub.drop(s, 'forgotten');
          n++;
        }
      }
      return { sent: n };
    },
    open,
  );

  r.post(
    '/heartbeat',
    (ctx) => {
      const b = validate(ctx.body, { ack: bool, userId: opt(id) });
      const key = b.userId ?? '*';
      if (b.ack) {
        if (key === '*') ctx.app.hub.muteAcks.clear();
        else ctx.app.hub.muteAcks.delete(key);
      } else ctx.app.hub.muteAcks.add(key);
      return { muted: [...ctx.app.hub.muteAcks] };
    },
    open,
  );

  // The next `times` READYs (of one user, or of anyone) come with a fault; 0 takes it back.
  r.post(
    '/ready',
    (ctx) => {
      const b = validate(ctx.body, {
        fault: oneOf(['unreadable', 'withheld'] as const),
        userId: opt(id),
        times: opt(int(0, 100), 1),
      });
      const key = b.userId ?? '*';
      if (b.times === 0) ctx.app.control.readyFaults.delete(key);
      else ctx.app.control.readyFaults.set(key, { fault: b.fault, times: b.times });
      return { fault: b.fault, userId: b.userId ?? null, times: b.times };
    },
    open,
  );

  // The next `withheld` gateway sockets get no hello and are left open: a socket taken and never answered.
  r.post(
    '/hello',
    (ctx) => {
      const b = validate(ctx.body, { withheld: int(0, 100) });
      ctx.app.control.helloWithheld = b.withheld;
      return { withheld: b.withheld };
    },
    open,
  );

  r.post(
    '/health',
    (ctx) => {
      const b = validate(ctx.body, { ok: bool });
      ctx.app.control.healthOk = b.ok;
      return { ok: b.ok };
    },
    open,
  );

  r.post(
    '/faults',
    (ctx) => {
      const b = validate(ctx.body, {
        method: opt(nullable(oneOf(['GET', 'POST', 'PUT', 'PATCH', 'DELETE'] as const)), null),
        path: str({ min: 1, max: 500, pattern: /^\//, patternMessage: 'Must start with /' }),
        delayMs: opt(int(0, 120_000), 0),
        status: opt(nullable(int(100, 599)), null),
        code: opt(nullable(str({ max: 64 })), null),
        message: opt(nullable(str({ max: 500 })), null),
        fields: opt(nullable(anyValue), null),
        retryAfterMs: opt(nullable(int(0, 3_600_000)), null),
        body: opt(anyValue, undefined),
        text: opt(
          nullable(
            shape({
              text: str({ max: 100_000 }),
              contentType: opt(str({ min: 1, max: 200 }), 'text/html; charset=utf-8'),
              repeat: opt(int(1, 100_000), 1),
              sendLength: opt(bool, true),
              endAfterMs: opt(int(0, 120_000), 0),
            }),
          ),
          null,
        ),
        location: opt(nullable(str({ min: 1, max: 500 })), null),
        times: opt(int(1, 1000), 1),
        drop: opt(nullable(oneOf(['before', 'after'] as const)), null),
        holdAnswerMs: opt(int(0, 120_000), 0),
      });
      const fault: Fault = {
        method: b.method,
        path: b.path,
        delayMs: b.delayMs,
        status: b.status,
        code: b.code,
        message: b.message,
        fields: (b.fields as Record<string, string> | null) ?? null,
        retryAfterMs: b.retryAfterMs,
        body: b.body,
        text: b.text,
        location: b.location,
        times: b.times,
        drop: b.drop,
        holdAnswerMs: b.holdAnswerMs,
      };
      ctx.app.control.faults.push(fault);
      return { queued: ctx.app.control.faults.length };
    },
    // An injected answer may be a page of thousands of records.
    { ...open, jsonLimit: 16 * 1024 * 1024 },
  );
  r.delete(
    '/faults',
    (ctx) => {
      ctx.app.control.faults.length = 0;
      return undefined;
    },
    open,
  );

  r.post(
    '/restart',
    (ctx) => {
      const b = validate(ctx.body ?? {}, { downMs: opt(int(0, 60_000), 0) });
      const restart = ctx.app.control.restart;
      if (!restart) throw invalid('downMs', 'This server cannot restart');
      // Answer first; the listener closes once this answer is out.
      ctx.res.once('finish', () => restart(b.downMs));
      return { downMs: b.downMs };
    },
    open,
  );
  // Media server: drop or remove a participant, refuse joins, set a connection quality, read the rooms.
  r.post(
    '/media/drop',
    (ctx) => {
      const b = validate(ctx.body, {
        userId: id,
        signalOnly: opt(bool, false),
        reason: opt(nullable(oneOf(['PARTICIPANT_REMOVED', 'ROOM_DELETED', 'DUPLICATE_IDENTITY'] as const)), null),
      });
      const dropped = ctx.app.media.drop(b.userId, {
        signalOnly: b.signalOnly,
        reason: b.reason ? DisconnectReason[b.reason] : undefined,
      });
      return { dropped };
    },
    open,
  );
  r.post(
    '/media/refuse',
    (ctx) => {
      const b = validate(ctx.body, { times: int(0, 100) });
      ctx.app.media.refuseTimes = b.times;
      return { refuse: b.times };
    },
    open,
  );
  r.post(
    '/media/quality',
    (ctx) => {
      const b = validate(ctx.body, { userId: id, quality: oneOf(['excellent', 'good', 'poor', 'lost'] as const) });
      const ps = ctx.app.media.participantsOf(b.userId);
      for (const p of ps) p.quality = b.quality;
      return { changed: ps.length };
    },
    open,
  );
  r.post(
    '/media/loss',
    (ctx) => {
      const b = validate(ctx.body, { userId: id, percent: int(0, 100) });
      const ps = ctx.app.media.participantsOf(b.userId);
      for (const p of ps) p.lossPercent = b.percent;
      return { changed: ps.length };
    },
    open,
  );
  r.post(
    '/media/token-ttl',
    (ctx) => {
      const b = validate(ctx.body, { seconds: int(1, 7 * 86_400) });
      ctx.app.media.tokenTtlSeconds = b.seconds;
      return { seconds: b.seconds };
    },
    open,
  );
  r.post(
    '/ring-timeout',
    (ctx) => {
      const b = validate(ctx.body, { ms: int(100, 3_600_000) });
      ctx.app.opts.ringTimeoutMs = b.ms;
      return { ms: b.ms };
    },
    open,
  );
  // The Echo bot calls someone in its conversation with them.
  r.post(
    '/echo/ring',
    (ctx) => {
      const b = validate(ctx.body, { userId: id });
      if (!echoRings(ctx.app, b.userId)) throw invalid('userId', 'The Echo bot has no conversation with that user');
      return { ringing: b.userId };
    },
    open,
  );
  r.get('/media/rooms', (ctx) => ({ rooms: ctx.app.media.view(), seats: [...ctx.app.seats.values()] }), open);

  r.get('/clock', (ctx) => ({ now: ctx.app.clock.now(), offsetMs: ctx.app.clock.offset }), open);
  r.post(
    '/clock',
    (ctx) => {
      const b = validate(ctx.body, { advanceMs: int(0, 10 * 365 * 86_400_000) });
      ctx.app.clock.advance(b.advanceMs);
      return { now: ctx.app.clock.now(), offsetMs: ctx.app.clock.offset };
    },
    open,
  );

  r.post(
    '/access-ttl',
    (ctx) => {
      const b = validate(ctx.body, { seconds: int(1, 86_400 * 30) });
      ctx.app.tokens.opts.accessTtlMs = b.seconds * 1000;
      return { seconds: b.seconds };
    },
    open,
  );

  r.post(
    '/refresh-grace',
    (ctx) => {
      const b = validate(ctx.body, { ms: int(0, 3_600_000) });
      ctx.app.tokens.opts.refreshGraceMs = b.ms;
      return { ms: b.ms };
    },
    open,
  );

  r.get('/requests', (ctx) => requestLog(ctx), open);
  r.delete(
    '/requests',
    (ctx) => {
      ctx.app.control.log.length = 0;
      return undefined;
    },
    open,
  );

  r.get(
    '/mail',
    (ctx) => {
      const to = ctx.query.get('to');
      return ctx.app.mail.filter((m) => !to || m.to === to.toLowerCase());
    },
    open,
  );
  r.delete(
    '/mail',
    (ctx) => {
      ctx.app.mail.length = 0;
      return undefined;
    },
    open,
  );

  r.put(
    '/meta',
    (ctx) => {
      ctx.app.control.meta = validate(ctx.body, {
        name: opt(str({ max: 64 })),
        registrationOpen: opt(bool),
        mail: opt(bool),
        gifs: opt(bool),
        url: opt(nullable(str({ max: 2048 }))),
      });
      return ctx.app.control.meta;
    },
    open,
  );
  r.put(
    '/status',
    (ctx) => {
      if (typeof ctx.body !== 'object' || ctx.body === null || Array.isArray(ctx.body))
        throw invalid('body', 'Must be a JSON object');
      ctx.app.control.status = ctx.body as Record<string, unknown>;
      return ctx.app.control.status;
    },
    open,
  );

  r.get(
    '/sessions',
    (ctx) =>
      [...ctx.app.hub.sessions.values()].map((s) => ({ sessionId: s.id, userId: s.userId, seq: s.seq, connected: !!s.socket })),
    open,
  );

  r.get('/stats', (ctx) => statsOf(ctx.app), open);

  r.get(
    '/users/:name',
    (ctx) => {
      const uid = ctx.app.world.usersByName.get(ctx.params.name.toLowerCase());
      const u = uid ? ctx.app.world.users.get(uid) : undefined;
      if (!u) throw invalid('name', 'Unknown user');
      return { ...publicUser(u), email: u.email, spaceIds: u.spaceOrder };
    },
    open,
  );

  // Many users at once for load tests: one password hash for all, tokens issued without a sign-in.
  r.post(
    '/users/bulk',
    async (ctx) => {
      const b = validate(ctx.body, {
        prefix: str({ min: 1, max: 20, pattern: /^[a-z0-9_]+$/, patternMessage: 'Only a-z, 0-9 and _' }),
        count: int(1, 5000),
        password: str({ min: 1, max: 256 }),
        spaceIds: opt(list(id, 0, 100), []),
      });
      const app = ctx.app;
      const passwordHash = await hashPassword(b.password);
      const out: { id: string; username: string; accessToken: string }[] = [];
      for (let i = 0; i < b.count; i++) {
        const username = `${b.prefix}${i}`;
        if (app.world.usersByName.has(username)) throw invalid('prefix', `${username} exists already`);
        const u = createUser(app, { username, email: `${username}@velko.test`, displayName: username, passwordHash });
        for (const sid of b.spaceIds) {
          const s = app.world.spaces.get(sid);
          if (s) addMember(app, s, u.id);
        }
        out.push({ id: u.id, username, accessToken: app.tokens.issue(u.id, 'load test').accessToken });
      }
      return out;
    },
    open,
  );

  r.post(
    '/users',
    async (ctx) => {
      const b = validate(ctx.body, {
        username: usernameRule,
        email: opt(emailRule),
        displayName: opt(displayNameRule),
        password: str({ min: 1, max: 256 }),
        needsSetup: opt(bool, false),
        spaceIds: opt(list(id, 0, 100), []),
      });
      const app = ctx.app;
      const email = b.email ?? `${b.username}@velko.test`;
      if (app.world.usersByName.has(b.username)) throw invalid('username', 'That username is taken');
      if (app.world.usersByEmail.has(email)) throw invalid('email', 'This email is already registered');
      const u = createUser(app, {
        username: b.username,
        email,
        displayName: b.displayName ?? b.username,
        passwordHash: await hashPassword(b.password),
        needsSetup: b.needsSetup,
      });
      for (const sid of b.spaceIds) {
        const s = isId(sid) ? app.world.spaces.get(sid) : undefined;
        if (!s) continue;
        addMember(app, s, u.id);
        app.hub.toUsers(
          [...s.members.keys()].filter((m) => m !== u.id),
          'MEMBER_JOINED',
          { user: publicUser(u), member: spaceBundle(app.world, u.id, s).member },
        );
      }
      return { ...publicUser(u), email };
    },
    open,
  );
}

function requestLog(ctx: Ctx) {
  const path = ctx.query.get('path');
  const method = ctx.query.get('method');
  return ctx.app.control.log.filter((e) => (!path || e.path.startsWith(path)) && (!method || e.method === method));
}

export function statsOf(app: App) {
  const mem = process.memoryUsage();
  return {
    users: app.world.users.size,
    spaces: app.world.spaces.size,
    channels: app.world.channels.size,
    messages: app.world.messages.size,
    sessions: app.hub.sessions.size,
    connectedUsers: app.hub.connectedUserIds().length,
    delivered: app.hub.delivered,
    rss: mem.rss,
    heapUsed: mem.heapUsed,
    heapTotal: mem.heapTotal,
  };
}

/** One event from the control hooks: to the users named, or to everyone connected. */
function sendEvent(hub: Hub, t: string, d: unknown, to: string[] | null): void {
  if (to) hub.toUsers(to, t, d);
  else hub.toAll(t, d);
}
