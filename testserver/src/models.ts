import { readFile } from 'node:fs/promises';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { App } from './app.js';
import { ApiError } from './errors.js';
import { corsHeaders, logRequest, sendError } from './http.js';

/** The voice isolation files the client downloads; the fixtures stand in when no folder is given. */
export const MODEL_FILES: Record<string, string> = {
  'df_bg.wasm': 'application/wasm',
  'DeepFilterNet3_onnx.tar.gz': 'application/octet-stream',
};

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'models', 'dfn');

export async function serveModel(app: App, req: IncomingMessage, res: ServerResponse, path: string): Promise<void> {
  const name = path.slice('/models/dfn/'.length);
  const type = MODEL_FILES[name];
  if (!type) return sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Unknown model file'));
  let body: Buffer;
  try {
    body = await readFile(join(app.opts.models ?? FIXTURES, name));
  } catch {
    return sendError(req, res, new ApiError(404, 'NOT_FOUND', 'Model file not available'));
  }
  res.writeHead(200, {
    ...corsHeaders(req),
    'Content-Type': type,
    'Content-Length': String(body.length),
    'Cache-Control': 'no-cache',
  });
  res.end(req.method === 'HEAD' ? undefined : body);
  // Logged, so a test can tell a download from a cache hit.
  logRequest(app, { method: req.method ?? 'GET', path, userId: null, body: '' }, 200);
}
