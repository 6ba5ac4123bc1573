// Inline tokenizer: escapes, code spans, links, mention/channel/emoji tokens,
// @everyone/@here, spoilers, bold, underline, italic and strike-through.
//
// Each rule gives the result of an anchored regular expression tried at the
// trigger characters, but finds its closing marker through tables built once
// per text, so an opener that never closes costs a lookup instead of a scan
// to the end of the text: the whole pass is linear in the text's length (times
// the bounded nesting depth, since a container's content is tokenized again).
import { MAX_INLINE_DEPTH, type InlineNode } from './tree';
import { isDigit, isSpace, isWordChar, letterNumberOrUnderscoreAt, letterOrNumberBefore } from './chars';

const BACKSLASH = 0x5c;
const BACKTICK = 0x60;
const LT = 0x3c;
const GT = 0x3e;
const AT = 0x40;
const H = 0x68;
const PIPE = 0x7c;
const STAR = 0x2a;
const UNDERSCORE = 0x5f;
const TILDE = 0x7e;
const LF = 0x0a;

// What `Scanner.firstFrom` searches for.
const SPOILER = 0;
const BOLD = 1;
const UNDERLINE = 2;
const STRIKE = 3;
const ITALIC_STAR = 4;
const ITALIC_UNDERSCORE = 5;
const RUN_TO_GT = 6;
const RUN_TO_LT = 7;
const KIND_COUNT = 8;
type CloserKind = typeof SPOILER | typeof BOLD | typeof UNDERLINE | typeof STRIKE | typeof ITALIC_STAR | typeof ITALIC_UNDERSCORE;

const ESCAPABLE = new Set('*_~`|\\<>#@-'.split('').map((c) => c.charCodeAt(0)));
/** Characters a bare link may not end with. */
const LINK_TAIL_EXCLUDED = new Set('.,:;"\')]!?*_~|'.split('').map((c) => c.charCodeAt(0)));

function isNameChar(c: number): boolean {
  return isWordChar(c);
}

/**
 * Tables of one text, each built on first use. One scanner per nesting level
 * serves every text tokenized at that level in turn (`reset`), so a container
 * whose content is tokenized again allocates no scanner of its own.
 */
class Scanner {
  s = '';
  n = 0;
  /** Where the last match of `tryRules` ends. */
  end = 0;
  /** The end `lastLinkTail` was last asked about, and its answer. */
  private tailEnd = -1;
  private tail = -1;

  /** Takes `s` as the text, every table of the previous one dropped. */
  reset(s: string): this {
    this.s = s;
    this.n = s.length;
    this.tailEnd = -1;
    this.runCount = -1;
    this.runCursor = null;
    if (this.memoFrom) {
      this.memoFrom.fill(-1);
      this.memoAt!.fill(-1);
    }
    return this;
  }

  code(i: number): number {
    return i < this.n ? this.s.charCodeAt(i) : -1;
  }

  // Queries of one kind come with growing `from` (the tokenizer only moves
  // forward), so each kind remembers its last answer and where it scanned
  // from: a later query inside that stretch gets the same answer, and every
  // character is scanned at most once per kind. Kept in two small number
  // arrays indexed by kind: a long text makes a query every few characters,
  // and allocating per query (a closure, a key, an entry) made the garbage
  // collector copy the growing tree over and over.
  private memoFrom: number[] | null = null;
  private memoAt: number[] | null = null;

  private firstFrom(kind: number, from: number): number {
    if (!this.memoFrom) {
      this.memoFrom = new Array<number>(KIND_COUNT).fill(-1);
      this.memoAt = new Array<number>(KIND_COUNT).fill(-1);
    }
    const memoAt = this.memoAt!;
    if (from >= this.memoFrom[kind] && from <= memoAt[kind]) return memoAt[kind];
    let i = from;
    while (i < this.n && !this.matches(kind, i)) i++;
    this.memoFrom[kind] = from;
    memoAt[kind] = i;
    return i;
  }

  private matches(kind: number, i: number): boolean {
    const s = this.s;
    const c = s.charCodeAt(i);
    switch (kind) {
      case SPOILER:
        return c === PIPE && s.charCodeAt(i + 1) === PIPE;
      case STRIKE:
        return c === TILDE && s.charCodeAt(i + 1) === TILDE;
      case BOLD:
        return c === STAR && s.charCodeAt(i + 1) === STAR && s.charCodeAt(i + 2) !== STAR;
      case UNDERLINE:
        return c === UNDERSCORE && s.charCodeAt(i + 1) === UNDERSCORE && s.charCodeAt(i + 2) !== UNDERSCORE;
      case ITALIC_STAR:
        return c === STAR && s.charCodeAt(i + 1) !== STAR && !isSpace(s.charCodeAt(i - 1));
      case ITALIC_UNDERSCORE:
        return c === UNDERSCORE && !letterNumberOrUnderscoreAt(s, i + 1) && !isSpace(s.charCodeAt(i - 1));
      case RUN_TO_GT:
        return isSpace(c) || c === GT;
      default:
        return isSpace(c) || c === LT;
    }
  }

  /** First closer of a container rule at or after `from`, or -1. */
  closer(kind: CloserKind, from: number): number {
    if (from >= this.n) return -1;
    const at = this.firstFrom(kind, from);
    return at < this.n ? at : -1;
  }

  /** End (exclusive) of the run from `from` that holds no white space and none of `stop` (">" or "<"). */
  runEnd(stop: typeof GT | typeof LT, from: number): number {
    return this.firstFrom(stop === GT ? RUN_TO_GT : RUN_TO_LT, from);
  }

  /**
   * Last index in [from, end) whose character may end a bare link, or -1.
   * Every trigger inside one run shares the run's end, and runs come in
   * order (the tokenizer only moves forward), so the answer for the last end
   * asked is kept and each run is scanned backwards once.
   */
  lastLinkTail(from: number, end: number): number {
    if (end !== this.tailEnd) {
      let last = end - 1;
      while (last >= 0) {
        const ch = this.s.charCodeAt(last);
        if (isSpace(ch) || ch === LT) {
          last = -1;
          break;
        }
        if (!LINK_TAIL_EXCLUDED.has(ch)) break;
        last--;
      }
      this.tailEnd = end;
      this.tail = last;
    }
    return this.tail >= from ? this.tail : -1;
  }

  /**
   * The maximal backtick runs of the text in order: where each starts, and
   * the index of the next run of the same length (-1 after the last). The
   * two lists keep their room from one text to the next, as the inline
   * stack does; `runCount` says how much of them is this text's.
   */
  private runStart: number[] = [];
  private runNextOfLength: number[] = [];
  private runCount = -1;
  /** By run length: the first of its runs not yet passed by a query, or -1 when none is left. */
  private runCursor: Map<number, number> | null = null;

  /**
   * Start of the first backtick run of exactly `len` characters that starts
   * after `after`, or -1. Queries of one length come with growing `after`, as
   * the tokenizer only moves forward, so each length's runs are passed once.
   */
  nextRunOf(len: number, after: number): number {
    if (this.runCount < 0) this.findBacktickRuns();
    let k = this.runCursor!.get(len);
    if (k === undefined) return -1;
    while (k >= 0 && this.runStart[k] <= after) k = this.runNextOfLength[k];
    this.runCursor!.set(len, k);
    return k >= 0 ? this.runStart[k] : -1;
  }

  private findBacktickRuns(): void {
    const starts = this.runStart;
    let count = 0;
    let i = 0;
    while (i < this.n) {
      if (this.s.charCodeAt(i) !== BACKTICK) {
        i++;
        continue;
      }
      starts[count++] = i;
      while (i < this.n && this.s.charCodeAt(i) === BACKTICK) i++;
    }
    // Linked from the last run back, so each length's first run is what is left in the map.
    const first = new Map<number, number>();
    const next = this.runNextOfLength;
    let runEnd = this.n;
    for (let k = count - 1; k >= 0; k--) {
      let j = starts[k];
      while (j < runEnd && this.s.charCodeAt(j) === BACKTICK) j++;
      const len = j - starts[k];
      next[k] = first.get(len) ?? -1;
      first.set(len, k);
      runEnd = starts[k];
    }
    this.runCount = count;
    this.runCursor = first;
  }
}

/** A rule's node, or null; where it ends is left in the scanner's `end`. */
type Match = InlineNode | null;

/** The scanner of each nesting level (`tokenize` at depth d uses the d-th). */
const scanners: Scanner[] = [];

function scannerAt(depth: number, s: string): Scanner {
  return (scanners[depth] ??= new Scanner()).reset(s);
}

/**
 * The nodes of every list being built, the innermost last, below `top`: a
 * list is copied out at its exact length once complete, so no list keeps the
 * spare room an array grown by pushes has, and none is grown from empty.
 *
 * The stack keeps its room from one parse to the next (its slots cleared,
 * not dropped). Past 128 KB (some 16,000 slots) an array's storage is a
 * large object of its own, its memory mapped fresh from the system at every
 * growth and unmapped after the next collection: grown anew for each parse
 * of a long node-dense text, the first touch of each of its pages cost more
 * than the parse itself.
 */
const building: (InlineNode | null)[] = [];
let top = 0;

function push(node: InlineNode): void {
  building[top++] = node;
}

function found(sc: Scanner, node: InlineNode, end: number): InlineNode {
  sc.end = end;
  return node;
}

function startsWith(s: string, at: number, word: string): boolean {
  return s.startsWith(word, at);
}

/** Digits from `at`: the end index when 1–20 digits are followed by `close`, else -1. */
function digitsThen(sc: Scanner, at: number, close: number): number {
  let j = at;
  while (j - at <= 20 && isDigit(sc.code(j))) j++;
  const count = j - at;
  return count >= 1 && count <= 20 && sc.code(j) === close ? j : -1;
}

function codeSpan(sc: Scanner, p: number): Match {
  const s = sc.s;
  let openLen = 0;
  while (sc.code(p + openLen) === BACKTICK) openLen++;
  // The opening run may give up backticks to the content: the closer is the
  // first later run of exactly the opening length, else of one less, and so on.
  for (let len = openLen; len >= 1; len--) {
    const close = sc.nextRunOf(len, p + openLen);
    if (close < 0) continue;
    let v = s.slice(p + len, close);
    if (v.length >= 2 && v.indexOf('\n') < 0 && v.charCodeAt(0) === 0x20 && v.charCodeAt(v.length - 1) === 0x20) {
      v = v.slice(1, -1);
    }
    return found(sc, { t: 'code', v }, close + len);
  }
  return null;
}

function angleToken(sc: Scanner, p: number): Match {
  const s = sc.s;
  // Angle-bracket link.
  const scheme = startsWith(s, p + 1, 'https://') ? 8 : startsWith(s, p + 1, 'http://') ? 7 : 0;
  if (scheme) {
    const from = p + 1 + scheme;
    const end = sc.runEnd(GT, from);
    if (end > from && sc.code(end) === GT) return found(sc, { t: 'link', href: s.slice(p + 1, end) }, end + 1);
  }
  const second = sc.code(p + 1);
  if (second === AT) {
    const end = digitsThen(sc, p + 2, GT);
    if (end > 0) return found(sc, { t: 'user', id: s.slice(p + 2, end) }, end + 1);
  }
  // Custom emoji.
  {
    const animated = second === 0x61 && sc.code(p + 2) === 0x3a;
    const colon = animated ? p + 2 : p + 1;
    if (sc.code(colon) === 0x3a) {
      let j = colon + 1;
      while (j - colon - 1 <= 32 && isNameChar(sc.code(j))) j++;
      const nameLen = j - colon - 1;
      if (nameLen >= 2 && nameLen <= 32 && sc.code(j) === 0x3a) {
        const end = digitsThen(sc, j + 1, GT);
        if (end > 0) {
          return found(sc, { t: 'emoji', id: s.slice(j + 1, end), name: s.slice(colon + 1, j), animated }, end + 1);
        }
      }
    }
  }
  if (second === 0x23) {
    const end = digitsThen(sc, p + 2, GT);
    if (end > 0) return found(sc, { t: 'channel', id: s.slice(p + 2, end) }, end + 1);
  }
  return null;
}

const EVERYONE_WORDS = ['everyone', 'here'];

function everyone(sc: Scanner, p: number): Match {
  for (const word of EVERYONE_WORDS) {
    if (startsWith(sc.s, p + 1, word) && !isWordChar(sc.code(p + 1 + word.length))) {
      return found(sc, { t: 'everyone', v: '@' + word }, p + 1 + word.length);
    }
  }
  return null;
}

/** Whether the link text parses as an http(s) URL. Only the scheme and authority can make parsing fail. */
export function parsesAsWebUrl(href: string, schemeLen: number): boolean {
  let i = schemeLen;
  while (i < href.length && (href[i] === '/' || href[i] === '\\')) i++;
  let j = i;
  while (j < href.length) {
    const ch = href[j];
    if (ch === '/' || ch === '?' || ch === '#' || ch === '\\') break;
    j++;
  }
  try {
    new URL(href.slice(0, schemeLen) + href.slice(i, j));
    return true;
  } catch {
    return false;
  }
}

function bareLink(sc: Scanner, p: number): Match {
  const s = sc.s;
  const scheme = startsWith(s, p, 'https://') ? 8 : startsWith(s, p, 'http://') ? 7 : 0;
  if (!scheme) return null;
  const from = p + scheme;
  const runEnd = sc.runEnd(LT, from);
  const last = sc.lastLinkTail(from + 1, runEnd);
  if (last < 0) return null;
  const href = s.slice(p, last + 1);
  if (!parsesAsWebUrl(href, scheme)) return null;
  return found(sc, { t: 'link', href }, last + 1);
}

function container(
  sc: Scanner,
  p: number,
  t: 'spoiler' | 'b' | 'u' | 'i' | 's',
  openLen: number,
  close: number,
  closeLen: number,
  depth: number,
): Match {
  if (close < 0) return null;
  const c = tokenize(sc.s.slice(p + openLen, close), depth + 1);
  return found(sc, { t, c }, close + closeLen);
}

function tryRules(sc: Scanner, p: number, ch: number, depth: number): Match {
  const nested = depth < MAX_INLINE_DEPTH;
  switch (ch) {
    case BACKTICK:
      return codeSpan(sc, p);
    case LT:
      return angleToken(sc, p);
    case AT:
      return everyone(sc, p);
    case H:
      return letterOrNumberBefore(sc.s, p) ? null : bareLink(sc, p);
    case PIPE:
      if (!nested || sc.code(p + 1) !== PIPE) return null;
      return container(sc, p, 'spoiler', 2, sc.closer(SPOILER, p + 3), 2, depth);
    case STAR: {
      if (!nested) return null;
      if (sc.code(p + 1) === STAR) {
        const m = container(sc, p, 'b', 2, sc.closer(BOLD, p + 3), 2, depth);
        if (m) return m;
      }
      const after = sc.code(p + 1);
      if (after < 0 || isSpace(after)) return null;
      return container(sc, p, 'i', 1, sc.closer(ITALIC_STAR, p + 2), 1, depth);
    }
    case UNDERSCORE: {
      if (!nested || letterOrNumberBefore(sc.s, p)) return null;
      if (sc.code(p + 1) === UNDERSCORE) {
        const m = container(sc, p, 'u', 2, sc.closer(UNDERLINE, p + 3), 2, depth);
        if (m) return m;
      }
      const after = sc.code(p + 1);
      if (after < 0 || isSpace(after)) return null;
      return container(sc, p, 'i', 1, sc.closer(ITALIC_UNDERSCORE, p + 2), 1, depth);
    }
    case TILDE:
      if (!nested || sc.code(p + 1) !== TILDE) return null;
      return container(sc, p, 's', 2, sc.closer(STRIKE, p + 3), 2, depth);
    default:
      return null;
  }
}

function isTrigger(ch: number): boolean {
  return (
    ch === BACKSLASH ||
    ch === BACKTICK ||
    ch === LT ||
    ch === AT ||
    ch === H ||
    ch === PIPE ||
    ch === STAR ||
    ch === UNDERSCORE ||
    ch === TILDE
  );
}

function plainText(s: string): boolean {
  for (let i = 0; i < s.length; i++) {
    const ch = s.charCodeAt(i);
    if (ch === LF || isTrigger(ch)) return false;
  }
  return true;
}

/** Adds a text node of `pending` and `s` from `from` to `to`, when that is not empty. */
function pushText(pending: string, s: string, from: number, to: number): void {
  const text = from < to ? pending + s.slice(from, to) : pending;
  if (text) push({ t: 'text', v: text });
}

function tokenize(s: string, depth: number): InlineNode[] {
  // Most containers hold a few plain words: no scanner, no buffers, and a list of exactly one.
  if (plainText(s)) return s ? [{ t: 'text', v: s }] : [];
  const base = top;
  const sc = scannerAt(depth, s);
  // Text before `runStart` that escapes turned into characters of their own.
  let pending = '';
  let runStart = 0;
  // Inside a backtick run whose code span found no closer, the later
  // positions of the run find none either.
  let noCodeSpanUntil = -1;
  let p = 0;
  while (p < s.length) {
    const ch = s.charCodeAt(p);
    if (ch === LF) {
      pushText(pending, s, runStart, p);
      pending = '';
      push({ t: 'br' });
      p++;
      runStart = p;
      continue;
    }
    if (!isTrigger(ch) || (ch === BACKTICK && p < noCodeSpanUntil)) {
      p++;
      continue;
    }
    if (ch === BACKSLASH) {
      if (ESCAPABLE.has(sc.code(p + 1))) {
        pending += s.slice(runStart, p) + s[p + 1];
        p += 2;
        runStart = p;
      } else p++;
      continue;
    }
    const node = tryRules(sc, p, ch, depth);
    if (!node) {
      if (ch === BACKTICK) {
        let j = p;
        while (sc.code(j) === BACKTICK) j++;
        noCodeSpanUntil = j;
      }
      p++;
      continue;
    }
    pushText(pending, s, runStart, p);
    pending = '';
    push(node);
    p = sc.end;
    runStart = p;
  }
  pushText(pending, s, runStart, p);
  sc.reset('');
  const out = building.slice(base, top) as InlineNode[];
  building.fill(null, base, top);
  top = base;
  return out;
}

/** Inline nodes of a text. */
export function parseInline(text: string): InlineNode[] {
  // Nothing is left over from a parse that threw half way.
  building.fill(null, 0, top);
  top = 0;
  return tokenize(text, 0);
}
