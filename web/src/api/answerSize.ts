// How much of a REST answer the client reads: JSON answers only, never files.

/**
 * The most a JSON answer may hold, in bytes. The largest real one is a window
 * of channel history: 600 messages, each at every limit at once (4,000
 * three-byte characters, a reply quoting 4,000 more, ten attachments with
 * signed addresses, five embeds, twenty reactions of 25 people, fifty
 * mentions), come to 30.5 MiB of JSON. An answer past 32 MiB is none the
 * client asked for: reading the rest would only cost memory and time.
 */
export const ANSWER_SIZE_LIMIT = 32 * 1024 * 1024;

/** The byte count a Content-Length header names, or null when it names none. */
export function declaredLength(header: string | null | undefined): number | null {
  if (header === null || header === undefined || !/^\s*\d+\s*$/.test(header)) return null;
  return Number(header);
}

/**
 * The body of `response` as text, or null when it is longer than `limit`
 * bytes: at once when its Content-Length says so, else as soon as that many
 * bytes have come (an answer sent without a length, or a compressed one,
 * whose length counts the bytes on the wire); the rest is not read.
 */
export async function readAnswerText(response: Response, limit = ANSWER_SIZE_LIMIT): Promise<string | null> {
  const body = response.body;
  if ((declaredLength(response.headers.get('content-length')) ?? 0) > limit) {
    await body?.cancel().catch(() => {});
    return null;
  }
  if (body === null) return '';
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.byteLength;
    if (received > limit) {
      await reader.cancel().catch(() => {});
      return null;
    }
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join('');
}
