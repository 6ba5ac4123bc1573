// Test hooks for events whose own routes do not exist yet (calls, reminders)
// and for a message that arrives late: each is sent in the exact shape the
// client receives from the real routes.
import type { Router } from './http.js';
import { notFound } from './errors.js';
import { insertMessage } from './routes/messages.js';
import { messageRecord } from './state.js';
import { id, int, list, nullable, opt, shape, str, validate } from './validate.js';

export function registerNotifyControl(r: Router): void {
  const open = { public: true };

  r.post(
    '/inject/call',
    (ctx) => {
      const b = validate(ctx.body, {
        userIds: list(id, 1, 100),
        channelId: id,
        call: nullable(shape({ channelId: id, startedBy: id, ringing: list(id, 0, 25), messageId: id })),
        reason: str({ min: 1, max: 32 }),
      });
      ctx.app.hub.toUsers(b.userIds, 'CALL_UPDATED', { channelId: b.channelId, call: b.call, reason: b.reason });
      return { ok: true };
    },
    open,
  );

  r.post(
    '/inject/reminder',
    (ctx) => {
      const b = validate(ctx.body, {
        userId: id,
        fired: shape({
          id: id,
          channelId: nullable(id),
          messageId: nullable(id),
          note: nullable(str({ max: 2000 })),
          preview: nullable(shape({ authorId: nullable(id), content: nullable(str({ max: 4000 })) })),
        }),
      });
      ctx.app.hub.toUser(b.userId, 'REMINDERS_UPDATED', { reminders: [], fired: b.fired });
      return { ok: true };
    },
    open,
  );

  // A message stored and announced as if it had been written `ageMs` ago (a late replay).
  r.post(
    '/inject/aged-message',
    (ctx) => {
      const b = validate(ctx.body, {
        channelId: id,
        authorId: id,
        content: str({ min: 1, max: 4000 }),
        ageMs: int(0, 86_400_000),
        mentions: opt(list(id, 0, 25), []),
      });
      const w = ctx.app.world;
      const channel = w.channels.get(b.channelId);
      if (!channel || !w.users.has(b.authorId)) throw notFound('channel');
      const at = ctx.app.clock.now() - b.ageMs;
      const msg = messageRecord({
        id: w.newId(ctx.app.clock.now()),
        channelId: channel.id,
        authorId: b.authorId,
        content: b.content,
        createdAt: ctx.app.clock.iso(at),
        mentions: b.mentions,
      });
      insertMessage(ctx.app, channel, msg);
      return msg;
    },
    open,
  );
}
