import { randomBytes } from 'node:crypto';
import type { App, Ctx } from '../app.js';
import { memberSpace, requireSpacePerm } from '../access.js';
import { ApiError, missingPermissions, notFound } from '../errors.js';
import { broadcastPresence, toSpace } from '../events.js';
import { userParam, type Router } from '../http.js';
import { DEFAULT_EVERYONE, P } from '../permissions.js';
import type { ChannelRec, ChannelType, SpaceIcon, SpaceRec } from '../state.js';
import { colour, int, nullable, oneOf, opt, spaceIconRule, str, validate } from '../validate.js';
import { memberView, presenceView, publicUser, spaceBundle, spaceView } from '../views.js';

export const SPACES_PER_USER = 100;
const SPACE_COLOURS = ['#5B8DEF', '#3FB68B', '#E0735A', '#C77DDB', '#E0B34A', '#4FB3C9'];

type Template = 'empty' | 'friends' | 'gaming';

/** Category name → its channels; names in `voice:` are voice channels. */
const TEMPLATES: Record<Template, [string | null, string[]][]> = {
  empty: [[null, ['general']]],
  friends: [
    ['Text Channels', ['general', 'memes', 'clips']],
    ['Voice Channels', ['voice:Lounge', 'voice:Gaming']],
  ],
  gaming: [
    ['Info', ['welcome', 'announcements']],
    ['Text', ['general', 'lfg', 'clips']],
    ['Voice', ['voice:Squad 1', 'voice:Squad 2', 'voice:AFK']],
  ],
};

export function newChannel(app: App, c: Partial<ChannelRec> & { type: ChannelType }, ms?: number): ChannelRec {
  const ch: ChannelRec = {
    id: app.world.newId(ms),
    type: c.type,
    name: c.name ?? null,
    topic: c.topic ?? null,
    position: c.position ?? 0,
    parentId: c.parentId ?? null,
    lastMessageId: null,
    overwrites: c.overwrites ?? [],
    messageIds: [],
    pins: [],
  };
  if (c.spaceId) ch.spaceId = c.spaceId;
  if (c.recipientIds) {
    ch.recipientIds = c.recipientIds;
    ch.e2e = false;
  }
  app.world.channels.set(ch.id, ch);
  return ch;
}

/** Builds a Space from a template with its owner as the only member. */
export function buildSpace(app: App, ownerId: string, name: string, icon: SpaceIcon, template: Template, ms?: number): SpaceRec {
  const w = app.world;
  const id = w.newId(ms);
  const space: SpaceRec = {
    id,
    name,
    ownerId,
    icon,
    color: SPACE_COLOURS[Number(BigInt(id) % BigInt(SPACE_COLOURS.length))],
    description: '',
    members: new Map(),
  };
  w.spaces.set(id, space);
  w.roles.set(id, { id, spaceId: id, name: '@everyone', color: null, hoist: false, position: 0, permissions: DEFAULT_EVERYONE });
  let catPos = 0;
  let loosePos = 0;
  for (const [cat, names] of TEMPLATES[template]) {
    let parentId: string | null = null;
    if (cat) parentId = newChannel(app, { type: 'category', spaceId: id, name: cat, position: catPos++ }, ms).id;
    names.forEach((n, i) => {
      const voice = n.startsWith('voice:');
      newChannel(
        app,
        {
          type: voice ? 'voice' : 'text',
          spaceId: id,
          name: voice ? n.slice(6) : n,
          parentId,
          position: parentId ? i : loosePos++,
        },
        ms,
      );
    });
  }
  addMember(app, space, ownerId, ms);
  return space;
}

export function addMember(app: App, space: SpaceRec, userId: string, ms?: number): void {
  const u = app.world.users.get(userId);
  if (!u) return;
  space.members.set(userId, { userId, nickname: null, roleIds: [], joinedAt: app.clock.iso(ms) });
  if (!u.spaceOrder.includes(space.id)) u.spaceOrder.push(space.id);
}

/** Takes a user out of a Space: SPACE_DELETED for them, MEMBER_LEFT for the others. */
export function removeMember(app: App, space: SpaceRec, userId: string): void {
  space.members.delete(userId);
  const u = app.world.users.get(userId);
  if (u) {
    u.spaceOrder = u.spaceOrder.filter((id) => id !== space.id);
    for (const c of app.world.spaceChannels(space.id)) u.readStates.delete(c.id);
  }
  app.hub.toUser(userId, 'SPACE_DELETED', { spaceId: space.id });
  toSpace(app, space, 'MEMBER_LEFT', { spaceId: space.id, userId });
}

function checkSpaceLimit(app: App, userId: string): void {
  const u = app.world.users.get(userId);
  if (u && u.spaceOrder.length >= SPACES_PER_USER) {
    throw new ApiError(400, 'LIMIT_REACHED', `You can be in at most ${SPACES_PER_USER} Spaces`);
  }
}

function createSpace(ctx: Ctx) {
  const b = validate(ctx.body, {
    name: str({ min: 1, max: 64, trim: true }),
    icon: opt(spaceIconRule),
    template: opt(oneOf(['empty', 'friends', 'gaming'] as const), 'friends' as const),
  });
  checkSpaceLimit(ctx.app, ctx.userId);
  const space = buildSpace(ctx.app, ctx.userId, b.name, b.icon ?? { kind: 'initials' }, b.template);
  const bundle = spaceBundle(ctx.app.world, ctx.userId, space);
  ctx.app.hub.toUser(ctx.userId, 'SPACE_CREATED', bundle);
  return bundle;
}

function updateSpace(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.MANAGE_SPACE);
  const b = validate(ctx.body, {
    name: opt(str({ min: 1, max: 64, trim: true })),
    description: opt(str({ max: 1024 })),
    icon: opt(spaceIconRule),
    color: opt(colour),
  });
  if (b.name !== undefined) space.name = b.name;
  if (b.description !== undefined) space.description = b.description;
  if (b.icon !== undefined) space.icon = b.icon;
  if (b.color !== undefined) space.color = b.color;
  toSpace(ctx.app, space, 'SPACE_UPDATED', spaceView(space));
  return spaceView(space);
}

function deleteSpace(ctx: Ctx) {
  const space = memberSpace(ctx);
  if (space.ownerId !== ctx.userId) throw missingPermissions('Only the owner can delete a Space');
  const w = ctx.app.world;
  const members = [...space.members.keys()];
  for (const c of w.spaceChannels(space.id)) {
    for (const m of c.messageIds) w.messages.delete(m);
    w.channels.delete(c.id);
    for (const uid of members) w.users.get(uid)?.readStates.delete(c.id);
  }
  for (const r of w.spaceRoles(space.id)) w.roles.delete(r.id);
  for (const [code, inv] of w.invites) if (inv.spaceId === space.id) w.invites.delete(code);
  w.spaces.delete(space.id);
  for (const uid of members) {
    const u = w.users.get(uid);
    if (u) u.spaceOrder = u.spaceOrder.filter((id) => id !== space.id);
  }
  ctx.app.hub.toUsers(members, 'SPACE_DELETED', { spaceId: space.id });
  return undefined;
}

function leaveSpace(ctx: Ctx) {
  const space = memberSpace(ctx);
  if (space.ownerId === ctx.userId) {
    throw new ApiError(400, 'OWNER_CANNOT_LEAVE', 'You own this Space: delete it instead of leaving');
  }
  removeMember(ctx.app, space, ctx.userId);
  return undefined;
}

function kickMember(ctx: Ctx) {
  const space = memberSpace(ctx);
  const target = userParam(ctx);
  if (target === ctx.userId) return leaveSpace(ctx);
  requireSpacePerm(ctx, space, P.KICK_MEMBERS);
  if (!space.members.has(target)) throw notFound('member');
  const w = ctx.app.world;
  if (target === space.ownerId || w.topPosition(target, space) >= w.topPosition(ctx.userId, space)) {
    throw missingPermissions('You can only remove members whose highest role is below yours');
  }
  removeMember(ctx.app, space, target);
  return undefined;
}

function listMembers(ctx: Ctx) {
  const space = memberSpace(ctx);
  const w = ctx.app.world;
  const users = [...space.members.keys()].map((id) => w.users.get(id)!).filter(Boolean);
  return {
    users: users.map(publicUser),
    presences: users.map((u) => presenceView(u.id, u.presence, ctx.userId, ctx.app.hub.isOnline(u.id))),
    members: [...space.members.values()].map((m) => memberView(space.id, m)),
  };
}

function updateMember(ctx: Ctx) {
  const space = memberSpace(ctx);
  const target = userParam(ctx);
  const m = space.members.get(target);
  if (!m) throw notFound('member');
  const b = validate(ctx.body, { nickname: nullable(str({ max: 32, trim: true })) });
  const w = ctx.app.world;
  if (target === ctx.userId) requireSpacePerm(ctx, space, P.CHANGE_NICKNAME);
  else {
    requireSpacePerm(ctx, space, P.MANAGE_NICKNAMES);
    if (target === space.ownerId || w.topPosition(target, space) >= w.topPosition(ctx.userId, space)) {
      throw missingPermissions('You can only rename members whose highest role is below yours');
    }
  }
  m.nickname = b.nickname || null;
  toSpace(ctx.app, space, 'MEMBER_UPDATED', memberView(space.id, m));
  return memberView(space.id, m);
}

// ---- Invites ------------------------------------------------------------------------------

function inviteValid(app: App, code: string) {
  const inv = app.world.invites.get(code);
  if (!inv) return null;
  const expired = inv.maxAgeSeconds !== null && app.clock.now() > inv.createdAt + inv.maxAgeSeconds * 1000;
  const used = inv.maxUses !== null && inv.uses >= inv.maxUses;
  const space = app.world.spaces.get(inv.spaceId);
  if (expired || used || !space) return null;
  return { inv, space };
}

function inviteView(
  app: App,
  inv: {
    code: string;
    spaceId: string;
    inviterId: string;
    maxUses: number | null;
    maxAgeSeconds: number | null;
    uses: number;
    createdAt: number;
  },
) {
  return {
    code: inv.code,
    spaceId: inv.spaceId,
    inviterId: inv.inviterId,
    maxUses: inv.maxUses,
    maxAgeSeconds: inv.maxAgeSeconds,
    uses: inv.uses,
    createdAt: app.clock.iso(inv.createdAt),
    expiresAt: inv.maxAgeSeconds === null ? null : app.clock.iso(inv.createdAt + inv.maxAgeSeconds * 1000),
  };
}

function createInvite(ctx: Ctx) {
  const space = memberSpace(ctx);
  requireSpacePerm(ctx, space, P.CREATE_INVITE);
  const b = validate(ctx.body ?? {}, {
    maxUses: opt(nullable(int(1, 1000)), null),
    maxAgeSeconds: opt(nullable(int(60, 2592000)), 604800),
  });
  const code = randomBytes(6).toString('base64url');
  const inv = {
    code,
    spaceId: space.id,
    inviterId: ctx.userId,
    maxUses: b.maxUses,
    maxAgeSeconds: b.maxAgeSeconds,
    uses: 0,
    createdAt: ctx.app.clock.now(),
  };
  ctx.app.world.invites.set(code, inv);
  return inviteView(ctx.app, inv);
}

function previewInvite(ctx: Ctx) {
  const found = inviteValid(ctx.app, ctx.params.code);
  if (!found) throw new ApiError(404, 'NOT_FOUND', 'This invite is invalid or has expired');
  const { space } = found;
  const online = [...space.members.keys()].filter((u) => {
    const p = ctx.app.world.users.get(u)?.presence;
    return ctx.app.hub.isOnline(u) && p && p.status !== 'invisible';
  }).length;
  return { space: spaceView(space), onlineCount: online, memberCount: space.members.size };
}

function joinInvite(ctx: Ctx) {
  const found = inviteValid(ctx.app, ctx.params.code);
  if (!found) throw new ApiError(404, 'NOT_FOUND', 'This invite is invalid or has expired');
  const { inv, space } = found;
  const app = ctx.app;
  if (!space.members.has(ctx.userId)) {
    checkSpaceLimit(app, ctx.userId);
    inv.uses++;
    addMember(app, space, ctx.userId);
    const u = app.world.users.get(ctx.userId)!;
    const m = space.members.get(ctx.userId)!;
    app.hub.toUsers(
      [...space.members.keys()].filter((id) => id !== ctx.userId),
      'MEMBER_JOINED',
      {
        user: publicUser(u),
        member: memberView(space.id, m),
      },
    );
    app.hub.toUser(ctx.userId, 'SPACE_CREATED', spaceBundle(app.world, ctx.userId, space));
    // The new co-members now see each other's presence.
    broadcastPresence(app, ctx.userId);
  }
  return spaceBundle(app.world, ctx.userId, space);
}

export function registerSpaces(r: Router): void {
  r.post('/spaces', createSpace);
  r.get('/spaces/:id', (ctx) => spaceView(memberSpace(ctx)));
  r.patch('/spaces/:id', updateSpace);
  r.delete('/spaces/:id', deleteSpace);
  r.get('/spaces/:id/members', listMembers);
  r.delete('/spaces/:id/members/:userId', kickMember);
  r.patch('/spaces/:id/members/:userId', updateMember);
  r.post('/spaces/:id/invites', createInvite);
  r.get('/invites/:code', previewInvite, { public: true });
  r.post('/invites/:code', joinInvite);
}
