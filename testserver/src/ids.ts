/**
 * Snowflake-like ids: milliseconds since the id epoch in the high bits, a 22-bit counter below.
 * Ids are decimal strings that grow with creation time; two ids made in the same millisecond
 * (or with a clock that went backwards) still grow, because each id is at least the last one + 1.
 */
export const ID_EPOCH_MS = Date.UTC(2024, 0, 1);

export class IdGenerator {
  private last = 0n;

  /** The id for an object created at `ms`; never smaller than or equal to the previous one. */
  next(ms: number): string {
    let id = BigInt(Math.max(0, Math.floor(ms) - ID_EPOCH_MS)) << 22n;
    if (id <= this.last) id = this.last + 1n;
    this.last = id;
    return id.toString();
  }
}

/** Creation time of an id, in ms since 1970. */
export function idTime(id: string): number {
  return Number(BigInt(id) >> 22n) + ID_EPOCH_MS;
}

export const ID_RE = /^\d{1,20}$/;

export function isId(v: unknown): v is string {
  return typeof v === 'string' && ID_RE.test(v) && BigInt(v) < 1n << 64n;
}

/** Orders ids as the client does: shorter is smaller, equal lengths compare as text. */
export function compareIds(a: string, b: string): number {
  if (a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}
