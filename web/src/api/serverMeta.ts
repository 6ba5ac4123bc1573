// The server's description (`GET /meta`): its name, what it offers, and the
// canonical address it announces. One look-up for sign-in, the move check and
// the signed-in page.
import { restRoot } from './address';
import { readAnswerText } from './answerSize';
import { unreadableAnswer } from './errors';
import type { ServerMeta } from '../stores/records';

const META_TIMEOUT_MS = 2500;

/**
 * The description `base` gives at `GET /meta` (no token, never cached), or null
 * when the answer is not 2xx or not a JSON object. Network failures, time-outs
 * (2.5 s), unparsable bodies and bodies longer than any real answer reject.
 */
export async function fetchServerDescription(base: string): Promise<ServerMeta | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), META_TIMEOUT_MS);
  try {
    const response = await fetch(`${restRoot(base)}/meta`, { cache: 'no-store', signal: controller.signal });
    if (response.status < 200 || response.status > 299) return null;
    const text = await readAnswerText(response);
    if (text === null) throw unreadableAnswer();
    const meta: unknown = JSON.parse(text);
    return meta !== null && typeof meta === 'object' && !Array.isArray(meta) ? (meta as ServerMeta) : null;
  } finally {
    clearTimeout(timer);
  }
}
