import type { IncomingMessage, ServerResponse } from 'node:http';
import type { SentMail, TokenStore, Limiter } from './auth.js';
import type { Clock } from './clock.js';
import type { Hub } from './hub.js';
import type { MediaServer } from './media/server.js';
import type { Prng } from './prng.js';
import type { World } from './state.js';
import type { Seat } from './voice.js';

export interface ServerOptions {
  port: number;
  host: string;
  control: boolean;
  seed: 'demo' | 'empty' | 'video-world';
  seedScale: number;
  /** Sealed messages added to the encrypted demo conversation. */
  seedE2e: number;
  accessTtlSeconds: number;
  refreshGraceMs: number;
  heartbeatIntervalMs: number;
  resumeWindowMs: number;
  bufferLimit: number;
  /** How long a direct call rings before the ringing ends (unanswered when nobody came). */
  ringTimeoutMs: number;
  /** Print e-mailed codes to stderr (local trials without the control API). */
  printMail: boolean;
  /** Keep quiet: no request lines on stderr. */
  quiet: boolean;
  /** Folder with the voice isolation model files; null serves the test fixtures. */
  models: string | null;
}

export const defaultOptions: ServerOptions = {
  port: 0,
  host: '127.0.0.1',
  control: false,
  seed: 'demo',
  seedScale: 0,
  seedE2e: 0,
  accessTtlSeconds: 900,
  refreshGraceMs: 10_000,
  heartbeatIntervalMs: 41_250,
  resumeWindowMs: 120_000,
  bufferLimit: 250,
  ringTimeoutMs: 30_000,
  printMail: false,
  quiet: true,
  models: null,
};

export interface Fault {
  method: string | null;
  path: string;
  delayMs: number;
  status: number | null;
  code: string | null;
  message: string | null;
  fields: Record<string, string> | null;
  retryAfterMs: number | null;
  body: unknown;
  /**
   * The answer's body as text, sent as it is with `contentType` (an HTML error page, an empty body),
   * `repeat` times in a row (a body of many megabytes from a short request); null: `body` as JSON.
   * Without `sendLength` the answer names no Content-Length (it comes chunked); with `endAfterMs` its
   * end is held that long after its last byte (a body that stalls once it has come).
   */
  text: { text: string; contentType: string; repeat: number; sendLength: boolean; endAfterMs: number } | null;
  /** With a 3xx `status`: where the answer sends the request on (a redirecting server). */
  location: string | null;
  times: number;
  /** Reset the connection unanswered, before the request runs or after it ran and its events went out. */
  drop: 'before' | 'after' | null;
  /** Run the request at once (its events go out), then hold its answer (or its `drop: 'after'`) this long. */
  holdAnswerMs: number;
}

/** A READY whose own user no client can read (its display name not a text), or one never sent. */
export type ReadyFault = 'unreadable' | 'withheld';

export interface LogEntry {
  at: string;
  method: string;
  path: string;
  status: number;
  userId: string | null;
  /** The body as short text, secrets redacted (see `summariseBody`). */
  body: string;
}

export interface ControlState {
  healthOk: boolean;
  faults: Fault[];
  log: LogEntry[];
  meta: Record<string, unknown>;
  status: Record<string, unknown>;
  /** What happens to the next READYs of a user (by id, or "*" for anyone), and to how many. */
  readyFaults: Map<string, { fault: ReadyFault; times: number }>;
  /** How many of the next gateway sockets are taken and never greeted (no hello, and never closed for it). */
  helloWithheld: number;
  /** Set by the running server: go down for `downMs`, keeping the world. */
  restart?: (downMs: number) => void;
}

export interface App {
  opts: ServerOptions;
  world: World;
  clock: Clock;
  tokens: TokenStore;
  hub: Hub;
  prng: Prng;
  control: ControlState;
  mail: SentMail[];
  loginLimiter: Limiter;
  startedAt: number;
  /** Signs file addresses (see files.ts); new on every start, so addresses of an earlier run open nothing. */
  fileKey: Buffer;
  /** The media server at /media, in this process. */
  media: MediaServer;
  /** Voice seats by user id. */
  seats: Map<string, Seat>;
  /** http://127.0.0.1:<port>, known once listening. */
  baseUrl: string;
  sendMail(to: string, subject: string, text: string, code: string): void;
}

export interface Ctx {
  app: App;
  req: IncomingMessage;
  res: ServerResponse;
  method: string;
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  userId: string;
  familyId: string;
  body: unknown;
  raw: Buffer;
}

/** A handler's answer with a status other than 200 or extra headers. */
export class Reply {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly headers: Record<string, string> = {},
  ) {}
}
