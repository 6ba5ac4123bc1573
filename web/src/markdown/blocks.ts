// Block parser: code fences over the whole text, then quotes, headings, list
// items and paragraphs line by line. Line shapes are recognised by hand with
// the results of their regular expressions (^>\s?(.*)$, ^(#{1,3})\s+(.+)$,
// ^\s*[-*]\s+(.+)$), which could otherwise backtrack quadratically on long
// runs of white space.
import { isLineTerminator, isSpace } from './chars';
import { parseInline } from './inline';
import { MAX_QUOTE_DEPTH, type BlockNode } from './tree';

const FENCE = '```';
const MAX_LANG = 20;

function isLangChar(c: number): boolean {
  return (
    (c >= 0x30 && c <= 0x39) ||
    (c >= 0x41 && c <= 0x5a) ||
    (c >= 0x61 && c <= 0x7a) ||
    c === 0x5f ||
    c === 0x2b ||
    c === 0x23 ||
    c === 0x2d
  );
}

function lastLineTerminator(line: string, from: number): number {
  for (let i = line.length - 1; i >= from; i--) if (isLineTerminator(line.charCodeAt(i))) return i;
  return -1;
}

/** `\s+(.+)$` from `at`: the captured rest, or null. */
function spacedRest(line: string, at: number): string | null {
  let k = at;
  while (k < line.length && isSpace(line.charCodeAt(k))) k++;
  if (k === at) return null;
  // The space run gives back characters until the rest is not empty and
  // holds no line terminator.
  const m = Math.min(k, line.length - 1);
  if (m < at + 1 || m <= lastLineTerminator(line, at)) return null;
  return line.slice(m);
}

/** `^>\s?(.*)$` on a line not starting with ">>": the quoted rest, or null. */
export function quotedRest(line: string): string | null {
  if (line.charCodeAt(0) !== 0x3e || line.charCodeAt(1) === 0x3e) return null;
  const term = lastLineTerminator(line, 1);
  if (line.length > 1 && isSpace(line.charCodeAt(1)) && term < 2) return line.slice(2);
  return term < 1 ? line.slice(1) : null;
}

export function headingOf(line: string): { level: 1 | 2 | 3; rest: string } | null {
  let h = 0;
  while (h < line.length && line.charCodeAt(h) === 0x23) h++;
  if (h < 1 || h > 3) return null;
  const rest = spacedRest(line, h);
  return rest === null ? null : { level: h as 1 | 2 | 3, rest };
}

export function listItemOf(line: string): string | null {
  let w = 0;
  while (w < line.length && isSpace(line.charCodeAt(w))) w++;
  const c = line.charCodeAt(w);
  if (c !== 0x2d && c !== 0x2a) return null;
  return spacedRest(line, w + 1);
}

function parseLines(text: string, depth: number, out: BlockNode[]): void {
  let body = text;
  if (body.startsWith('\n')) body = body.slice(1);
  if (body.endsWith('\n')) body = body.slice(0, -1);
  if (!body) return;
  const paragraph: string[] = [];
  const quote: string[] = [];
  const closeParagraph = () => {
    if (!paragraph.length) return;
    const joined = paragraph.join('\n');
    paragraph.length = 0;
    if (joined) out.push({ t: 'p', c: parseInline(joined) });
  };
  const closeQuote = () => {
    if (!quote.length) return;
    const c: BlockNode[] = [];
    parseLines(quote.join('\n'), depth + 1, c);
    quote.length = 0;
    out.push({ t: 'quote', c });
  };
  for (const line of body.split('\n')) {
    const quoted = depth < MAX_QUOTE_DEPTH ? quotedRest(line) : null;
    if (quoted !== null) {
      closeParagraph();
      quote.push(quoted);
      continue;
    }
    closeQuote();
    const heading = headingOf(line);
    if (heading) {
      closeParagraph();
      out.push({ t: 'h', level: heading.level, c: parseInline(heading.rest) });
      continue;
    }
    const item = listItemOf(line);
    if (item !== null) {
      closeParagraph();
      out.push({ t: 'li', c: parseInline(item) });
      continue;
    }
    paragraph.push(line);
  }
  closeParagraph();
  closeQuote();
}

/** Block nodes of a message text. */
export function parseBlocks(text: string): BlockNode[] {
  const out: BlockNode[] = [];
  let from = 0;
  for (;;) {
    const open = text.indexOf(FENCE, from);
    if (open < 0) break;
    let w = open + 3;
    while (w - open - 3 < MAX_LANG && w < text.length && isLangChar(text.charCodeAt(w))) w++;
    const hasLang = text.charCodeAt(w) === 0x0a;
    const codeStart = hasLang ? w + 1 : w;
    // No closer after this opener means none after any later one either.
    const close = text.indexOf(FENCE, codeStart);
    if (close < 0) break;
    parseLines(text.slice(from, open), 0, out);
    let code = hasLang ? text.slice(codeStart, close) : text.slice(open + 3, close);
    if (code.endsWith('\n')) code = code.slice(0, -1);
    out.push({ t: 'codeblock', lang: hasLang ? text.slice(open + 3, w).toLowerCase() : '', v: code });
    from = close + 3;
  }
  parseLines(text.slice(from), 0, out);
  return out;
}
