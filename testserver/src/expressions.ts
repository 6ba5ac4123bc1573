import { readFileSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { App } from './app.js';
import { memberSpace } from './access.js';
import { ApiError } from './errors.js';
import { toSpace } from './events.js';
import { corsHeaders, sendError, type Router } from './http.js';
import { isId } from './ids.js';
import { bool, id, list, opt, shape, str, validate } from './validate.js';

/** A custom emoji; `image` names its picture among the fixtures (none: the image answers 404). */
export interface EmojiRec {
  id: string;
  name: string;
  animated: boolean;
  creatorId: string;
  image: string | null;
}

/** A Space's expressions, or a global pack (id "0" or starting "0."). */
export interface PackRec {
  spaceId: string;
  emojis: EmojiRec[];
  pack?: { name: string; iconUrl: string | null };
}

const packs = new WeakMap<App, Map<string, PackRec>>();

export function packsOf(app: App): Map<string, PackRec> {
  let m = packs.get(app);
  if (!m) packs.set(app, (m = new Map()));
  return m;
}

export function isGlobalPack(id: string): boolean {
  return id === '0' || id.startsWith('0.');
}

export function packView(p: PackRec) {
  const out: Record<string, unknown> = {
    spaceId: p.spaceId,
    emojis: p.emojis.map(({ id, name, animated, creatorId }) => ({ id, name, animated, creatorId })),
    stickers: [],
    sounds: [],
  };
  if (p.pack) out.pack = p.pack;
  return out;
}

function emptyPack(spaceId: string): PackRec {
  return { spaceId, emojis: [] };
}

/** READY's `expressions`: the packs of my Spaces, then the global ones. */
export function readyPacks(app: App, userId: string) {
  const all = packsOf(app);
  const out = [];
  for (const s of app.world.userSpaces(userId)) {
    const p = all.get(s.id);
    if (p) out.push(packView(p));
  }
  for (const [pid, p] of all) if (isGlobalPack(pid)) out.push(packView(p));
  return out;
}

function dispatchPack(app: App, p: PackRec): void {
  if (isGlobalPack(p.spaceId)) {
    app.hub.toAll('EXPRESSIONS_UPDATED', packView(p));
    return;
  }
  const space = app.world.spaces.get(p.spaceId);
  if (space) toSpace(app, space, 'EXPRESSIONS_UPDATED', packView(p));
}

const EMOJI_NAME = /^[A-Za-z0-9_]{2,32}$/;
const FIXTURES = new URL('../fixtures/emojis/', import.meta.url);
const images = new Map<string, Buffer | null>();

function fixture(name: string): Buffer | null {
  if (!images.has(name)) {
    let data: Buffer | null = null;
    try {
      data = readFileSync(new URL(`${name}.webp`, FIXTURES));
    } catch {
      data = null;
    }
    images.set(name, data);
  }
  return images.get(name)!;
}

/**
 * GET /files/emojis/<id>.webp: a custom emoji's picture. The client makes this address from the
 * id alone (it is in every message that uses the emoji), so it is not signed.
 */
export function serveEmojiImage(app: App, req: IncomingMessage, res: ServerResponse, path: string): boolean {
  const m = /^\/files\/emojis\/(\d{1,20})\.webp$/.exec(path);
  if (!m) return false;
  let image: Buffer | null = null;
  if (isId(m[1])) {
    for (const p of packsOf(app).values()) {
      const e = p.emojis.find((x) => x.id === m[1]);
      if (e?.image) image = fixture(e.image);
      if (e) break;
    }
  }
  if (!image) {
    sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Unknown emoji'));
    return true;
  }
  res.writeHead(200, {
    ...corsHeaders(req),
    'Content-Type': 'image/webp',
    'Content-Length': String(image.length),
    'X-Content-Type-Options': 'nosniff',
    'Cross-Origin-Resource-Policy': 'cross-origin',
    'Cache-Control': 'public, max-age=86400',
  });
  res.end(req.method === 'HEAD' ? undefined : image);
  return true;
}

export function registerExpressionRoutes(r: Router): void {
  r.get('/spaces/:id/expressions', (ctx) => {
    const s = memberSpace(ctx);
    return packView(packsOf(ctx.app).get(s.id) ?? emptyPack(s.id));
  });
}

/** PUT /__control/expressions/:packId: replaces a pack's emoji (making the pack if needed) and dispatches it. */
export function registerExpressionControl(r: Router): void {
  r.put(
    '/expressions/:packId',
    (ctx) => {
      const packId = ctx.params.packId ?? '';
      if (!isGlobalPack(packId) && !ctx.app.world.spaces.has(packId)) throw new ApiError(404, 'NOT_FOUND', 'Unknown pack');
      const b = validate(ctx.body, {
        emojis: list(
          shape({
            id: opt(id),
            name: str({ min: 2, max: 32, pattern: EMOJI_NAME }),
            animated: opt(bool, false),
            creatorId: opt(id),
            image: opt(str({ min: 1, max: 64, pattern: /^[a-z0-9_]+$/ }), null),
          }),
          0,
          500,
        ),
        pack: opt(shape({ name: str({ min: 1, max: 64 }), iconUrl: opt(str({ max: 500 }), null) }), null),
      });
      const all = packsOf(ctx.app);
      const old = all.get(packId);
      const p: PackRec = {
        spaceId: packId,
        emojis: b.emojis.map((e) => ({
          id: e.id ?? ctx.app.world.newId(),
          name: e.name,
          animated: e.animated,
          creatorId: e.creatorId ?? ctx.app.world.spaces.get(packId)?.ownerId ?? '0',
          image: e.image,
        })),
      };
      const meta = b.pack ?? old?.pack;
      if (meta) p.pack = meta;
      all.set(packId, p);
      dispatchPack(ctx.app, p);
      return packView(p);
    },
    { public: true },
  );
}
