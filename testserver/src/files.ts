import { createHmac, timingSafeEqual } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { App, Ctx } from './app.js';
import { ApiError, invalid } from './errors.js';
import { corsHeaders, sendError } from './http.js';
import { isId } from './ids.js';
import type { Attachment, StoredFile } from './state.js';

export interface UploadPart {
  filename: string;
  contentType: string;
  data: Buffer;
}

/** Reads the part named `file` of a multipart body (the only part the client sends). */
export function parseUpload(ctx: Ctx, maxBytes: number): UploadPart {
  const type = ctx.req.headers['content-type'] ?? '';
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(type);
  if (!/^multipart\/form-data/i.test(type) || !m) throw invalid('file', 'Send the file as multipart form data');
  const boundary = Buffer.from(`--${(m[1] ?? m[2]).trim()}`);
  const body = ctx.raw;
  let pos = body.indexOf(boundary);
  while (pos >= 0) {
    const headStart = pos + boundary.length + 2; // CRLF after the boundary
    const headEnd = body.indexOf('\r\n\r\n', headStart);
    if (headEnd < 0) break;
    const head = body.subarray(headStart, headEnd).toString('utf8');
    const next = body.indexOf(boundary, headEnd + 4);
    if (next < 0) break;
    const data = body.subarray(headEnd + 4, next - 2); // CRLF before the next boundary
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] ?? '';
    const name = /\bname="([^"]*)"/i.exec(disp)?.[1];
    if (name === 'file') {
      const filename = /filename="([^"]*)"/i.exec(disp)?.[1] ?? 'file';
      const ctype = /content-type:\s*([^\r\n;]+)/i.exec(head)?.[1]?.trim().toLowerCase() ?? 'application/octet-stream';
      if (data.length > maxBytes)
        throw new ApiError(413, 'PAYLOAD_TOO_LARGE', `The file is too large (at most ${maxBytes} bytes)`);
      if (!data.length) throw invalid('file', 'The file is empty');
      return { filename: cleanName(filename), contentType: cleanType(ctype), data: Buffer.from(data) };
    }
    pos = next;
  }
  throw invalid('file', 'Required');
}

/** Marks and embeddings that reorder text: a name like "invoice\u202Efdp.exe" would read as "invoiceexe.pdf". */
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** A file name safe to put in a URL path and a header: the base name, without control, direction or path characters. */
function cleanName(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? '';
  const clean = base
    .replace(BIDI_CONTROLS, '')
    // eslint-disable-next-line no-control-regex -- control characters are what this replaces
    .replace(/[\u0000-\u001f\u007f"<>|:*?]/g, '_')
    .trim()
    .slice(0, 128);
  return clean && clean !== '.' && clean !== '..' ? clean : 'file';
}

function cleanType(t: string): string {
  return /^[a-z0-9.+-]+\/[a-z0-9.+-]+$/.test(t) ? t : 'application/octet-stream';
}

/** Pixel size of PNG, GIF, JPEG and WebP images, read from their headers; null for anything else. */
export function imageSize(b: Buffer): { width: number; height: number } | null {
  if (b.length >= 24 && b.readUInt32BE(0) === 0x89504e47) return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
  if (b.length >= 10 && b.subarray(0, 3).toString('latin1') === 'GIF')
    return { width: b.readUInt16LE(6), height: b.readUInt16LE(8) };
  if (b.length >= 30 && b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP') {
    const kind = b.subarray(12, 16).toString('latin1');
    if (kind === 'VP8X') return { width: 1 + b.readUIntLE(24, 3), height: 1 + b.readUIntLE(27, 3) };
    if (kind === 'VP8L') {
      const bits = b.readUInt32LE(21);
      return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >> 14) & 0x3fff) };
    }
    if (kind === 'VP8 ') return { width: b.readUInt16LE(26) & 0x3fff, height: b.readUInt16LE(28) & 0x3fff };
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    let i = 2;
    while (i + 9 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      const len = b.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { width: b.readUInt16BE(i + 7), height: b.readUInt16BE(i + 5) };
      }
      i += 2 + len;
    }
  }
  return null;
}

// ---- Addresses ---------------------------------------------------------------------------------
//
// Files are served only at signed, expiring addresses: `/files/<id>/<name>?expires=<ms>&signature=<mac>`.
// The page shows images with <img src>, which sends no Authorization header, so the address itself is
// the permission. Every answer that names a file (attachments, profile images) carries a fresh one,
// made for whoever may see that answer; ids alone, which grow with time and can be guessed, open nothing.

/** How long a handed-out address works. */
const LINK_TTL_MS = 24 * 3_600_000;
/** Expiries are rounded up to the hour, so one file keeps one address for an hour and caches hold. */
const LINK_STEP_MS = 3_600_000;

/** The plain address of a file, as records store it; it opens nothing by itself. */
export function fileUrl(app: App, f: { id: string; filename: string }): string {
  return `${app.baseUrl}/files/${f.id}/${encodeURIComponent(f.filename)}`;
}

function signature(app: App, id: string, expires: string): string {
  return createHmac('sha256', app.fileKey).update(`${id}.${expires}`).digest('base64url');
}

/** The file's address valid for the next day or so, from the server clock. */
export function signedFileUrl(app: App, f: StoredFile): string {
  const expires = String(Math.ceil((app.clock.now() + LINK_TTL_MS) / LINK_STEP_MS) * LINK_STEP_MS);
  return `${fileUrl(app, f)}?expires=${expires}&signature=${signature(app, f.id, expires)}`;
}

/** The expiry of a valid, unexpired signed address of file `id`; null for anything else. */
function validUntil(app: App, id: string, q: URLSearchParams): number | null {
  const expires = q.get('expires') ?? '';
  const given = Buffer.from(q.get('signature') ?? '');
  if (!/^\d{1,16}$/.test(expires) || Number(expires) <= app.clock.now()) return null;
  const expected = Buffer.from(signature(app, id, expires));
  return given.length === expected.length && timingSafeEqual(given, expected) ? Number(expires) : null;
}

/**
 * A file's address inside a record. Records keep the file; each answer carries a newly signed
 * address because serialising signs it (`toJSON`), so no stored record holds a signature that
 * could run out.
 */
export class FileLink {
  constructor(
    private readonly app: App,
    readonly file: StoredFile,
  ) {}

  toString(): string {
    return fileUrl(this.app, this.file);
  }

  toJSON(): string {
    return signedFileUrl(this.app, this.file);
  }
}

/**
 * The file a pasted address of this server names (`/files/<id>` with or without its name, any
 * query), and whether the address is validly signed. Resolved as a browser would, so
 * `/files/<id>/../../elsewhere` names nothing.
 */
export function fileAt(app: App, address: string): { file: StoredFile; signed: boolean } | null {
  let u: URL;
  try {
    u = new URL(address);
  } catch {
    return null;
  }
  if (u.origin !== new URL(app.baseUrl).origin) return null;
  const id = /^\/files\/(\d{1,20})(?:\/[^/]*)?$/.exec(u.pathname)?.[1];
  const file = isId(id) ? app.world.files.get(id) : undefined;
  return file ? { file, signed: validUntil(app, file.id, u.searchParams) !== null } : null;
}

/** A decodable PNG, GIF, JPEG or WebP image (its size was read at upload). */
export function isImage(f: StoredFile): boolean {
  return f.contentType.startsWith('image/') && !!f.width;
}

export function storeUpload(app: App, ownerId: string, channelId: string | null, part: UploadPart): StoredFile {
  const size = imageSize(part.data);
  const f: StoredFile = {
    id: app.world.newId(),
    ownerId,
    channelId,
    filename: part.filename,
    contentType: part.contentType,
    data: part.data,
    usedBy: null,
  };
  if (size && part.contentType.startsWith('image/')) {
    f.width = size.width;
    f.height = size.height;
  }
  app.world.files.set(f.id, f);
  return f;
}

export function attachmentView(app: App, f: StoredFile): Attachment {
  const out: Attachment = {
    id: f.id,
    filename: f.filename,
    contentType: f.contentType,
    size: f.data.length,
    url: new FileLink(app, f),
  };
  if (f.width) {
    out.width = f.width;
    out.height = f.height;
  }
  return out;
}

const INLINE = /^(image\/(png|jpeg|gif|webp)|video\/(mp4|webm)|audio\/(mpeg|ogg|webm|wav|mp4))$/;

/**
 * GET /files/<id>/<name>?expires&signature: stored bytes with CORS; anything that could run script is
 * a download. An unknown id, a missing, wrong or expired signature all answer the same 404.
 */
export function serveFile(app: App, req: IncomingMessage, res: ServerResponse, path: string, query: URLSearchParams): void {
  const [, , id] = path.split('/');
  const f = isId(id) ? app.world.files.get(id) : undefined;
  const until = f ? validUntil(app, f.id, query) : null;
  if (!f || until === null) {
    sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Unknown file'));
    return;
  }
  const inline = INLINE.test(f.contentType);
  res.writeHead(200, {
    ...corsHeaders(req),
    'Content-Type': inline ? f.contentType : 'application/octet-stream',
    'Content-Length': String(f.data.length),
    'Content-Disposition': `${inline ? 'inline' : 'attachment'}; filename*=UTF-8''${encodeURIComponent(f.filename)}`,
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': "default-src 'none'; sandbox",
    'Cross-Origin-Resource-Policy': 'cross-origin',
    // Not kept past the address's own expiry.
    'Cache-Control': `private, max-age=${Math.floor((until - app.clock.now()) / 1000)}, immutable`,
  });
  res.end(req.method === 'HEAD' ? undefined : f.data);
}
