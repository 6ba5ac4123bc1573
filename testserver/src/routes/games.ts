import type { Ctx } from '../app.js';
import type { Router } from '../http.js';
import { seatOf } from '../voice.js';
import { id, list, str, validate } from '../validate.js';
import { me } from './users.js';

/**
 * Asks friends to play: each listed friend with an open session gets one
 * SQUAD_PING, with the sender's Space voice channel when they sit in one.
 * Ids of non-friends are skipped without a word, so the answer cannot be used
 * to learn who is online among strangers.
 */
function squadPing(ctx: Ctx) {
  const { app } = ctx;
  const sender = me(ctx);
  const b = validate(ctx.body, { game: str({ min: 1, max: 128, trim: true }), userIds: list(id, 1, 25) });
  const seat = seatOf(app, sender.id)?.state;
  const ping = {
    fromUserId: sender.id,
    game: b.game,
    voiceChannelId: seat?.spaceId ? seat.channelId : null,
    at: app.clock.now(),
  };
  const reached = [...new Set(b.userIds)].filter((uid) => sender.relationships.get(uid) === 'friend' && app.hub.isConnected(uid));
  app.hub.toUsers(reached, 'SQUAD_PING', ping);
  return { pinged: reached.length };
}

export function registerGames(r: Router): void {
  r.post('/games/squad-ping', squadPing);
}
