// A second reading of the dialect, written straight from its rule table with
// the anchored regular expressions it is stated in: slow on adversarial texts
// (an opener that never closes rescans the rest of the text) but easy to check
// by eye. The tests compare the hand-written parser against it; nothing in the
// page imports it.
import { MAX_INLINE_DEPTH, MAX_QUOTE_DEPTH, type BlockNode, type InlineNode } from './tree';

type Rule = {
  re: RegExp;
  build: (m: RegExpExecArray, depth: number) => InlineNode | null;
  nested?: boolean;
  wordStart?: boolean;
};

const rules: Rule[] = [
  { re: /\\([*_~`|\\<>#@-])/y, build: (m) => ({ t: 'text', v: m[1] }) },
  {
    re: /(`+)([\s\S]*?[^`])\1(?!`)/y,
    build: (m) => {
      let v = m[2];
      if (v.length >= 2 && !v.includes('\n') && v.startsWith(' ') && v.endsWith(' ')) v = v.slice(1, -1);
      return { t: 'code', v };
    },
  },
  { re: /<(https?:\/\/[^\s>]+)>/y, build: (m) => ({ t: 'link', href: m[1] }) },
  { re: /<@(\d{1,20})>/y, build: (m) => ({ t: 'user', id: m[1] }) },
  {
    re: /<(a?):([a-zA-Z0-9_]{2,32}):(\d{1,20})>/y,
    build: (m) => ({ t: 'emoji', id: m[3], name: m[2], animated: m[1] === 'a' }),
  },
  { re: /<#(\d{1,20})>/y, build: (m) => ({ t: 'channel', id: m[1] }) },
  { re: /@(everyone|here)\b/y, build: (m) => ({ t: 'everyone', v: m[0] }) },
  {
    re: /https?:\/\/[^\s<]+[^\s<.,:;"')\]!?*_~|]/y,
    wordStart: true,
    build: (m) => {
      try {
        const url = new URL(m[0]);
        return url.protocol === 'http:' || url.protocol === 'https:' ? { t: 'link', href: m[0] } : null;
      } catch {
        return null;
      }
    },
  },
  { re: /\|\|([\s\S]+?)\|\|/y, nested: true, build: (m, d) => ({ t: 'spoiler', c: inline(m[1], d + 1) }) },
  { re: /\*\*([\s\S]+?)\*\*(?!\*)/y, nested: true, build: (m, d) => ({ t: 'b', c: inline(m[1], d + 1) }) },
  { re: /__([\s\S]+?)__(?!_)/y, nested: true, wordStart: true, build: (m, d) => ({ t: 'u', c: inline(m[1], d + 1) }) },
  { re: /\*(?=\S)([\s\S]*?\S)\*(?!\*)/y, nested: true, build: (m, d) => ({ t: 'i', c: inline(m[1], d + 1) }) },
  {
    re: /_(?=\S)([\s\S]*?\S)_(?![\p{L}\p{N}_])/uy,
    nested: true,
    wordStart: true,
    build: (m, d) => ({ t: 'i', c: inline(m[1], d + 1) }),
  },
  { re: /~~([\s\S]+?)~~/y, nested: true, build: (m, d) => ({ t: 's', c: inline(m[1], d + 1) }) },
];

const TRIGGERS = '\\`<@h|*_~';

function inline(text: string, depth: number): InlineNode[] {
  const out: InlineNode[] = [];
  let pending = '';
  const flush = () => {
    if (pending) out.push({ t: 'text', v: pending });
    pending = '';
  };
  let i = 0;
  outer: while (i < text.length) {
    const ch = text[i];
    if (ch === '\n') {
      flush();
      out.push({ t: 'br' });
      i++;
      continue;
    }
    if (TRIGGERS.includes(ch)) {
      const afterWord = i > 0 && /[\p{L}\p{N}]/u.test(String.fromCodePoint(text.codePointAt(prevCodePointStart(text, i))!));
      for (const rule of rules) {
        if (rule.nested && depth >= MAX_INLINE_DEPTH) continue;
        if (rule.wordStart && afterWord) continue;
        rule.re.lastIndex = i;
        const m = rule.re.exec(text);
        if (!m) continue;
        const node = rule.build(m, depth);
        if (!node) continue;
        if (node.t === 'text') pending += node.v;
        else {
          flush();
          out.push(node);
        }
        i += m[0].length;
        continue outer;
      }
    }
    pending += ch;
    i++;
  }
  flush();
  return out;
}

function prevCodePointStart(s: string, i: number): number {
  const lo = s.charCodeAt(i - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && i >= 2) {
    const hi = s.charCodeAt(i - 2);
    if (hi >= 0xd800 && hi <= 0xdbff) return i - 2;
  }
  return i - 1;
}

function lines(text: string, depth: number): BlockNode[] {
  const out: BlockNode[] = [];
  const body = text.replace(/^\n/, '').replace(/\n$/, '');
  if (!body) return out;
  let paragraph: string[] = [];
  let quote: string[] = [];
  const closeParagraph = () => {
    const joined = paragraph.join('\n');
    if (paragraph.length && joined) out.push({ t: 'p', c: inline(joined, 0) });
    paragraph = [];
  };
  const closeQuote = () => {
    if (quote.length) out.push({ t: 'quote', c: lines(quote.join('\n'), depth + 1) });
    quote = [];
  };
  for (const line of body.split('\n')) {
    const q = /^>\s?(.*)$/.exec(line);
    if (q && !line.startsWith('>>') && depth < MAX_QUOTE_DEPTH) {
      closeParagraph();
      quote.push(q[1]);
      continue;
    }
    closeQuote();
    const h = /^(#{1,3})\s+(.+)$/.exec(line);
    if (h) {
      closeParagraph();
      out.push({ t: 'h', level: h[1].length as 1 | 2 | 3, c: inline(h[2], 0) });
      continue;
    }
    const li = /^\s*[-*]\s+(.+)$/.exec(line);
    if (li) {
      closeParagraph();
      out.push({ t: 'li', c: inline(li[1], 0) });
      continue;
    }
    paragraph.push(line);
  }
  closeParagraph();
  closeQuote();
  return out;
}

export function oracleParse(text: string): BlockNode[] {
  const out: BlockNode[] = [];
  const fence = /```([a-zA-Z0-9_+#-]{0,20})\n?([\s\S]*?)```/g;
  let last = 0;
  for (let m = fence.exec(text); m; m = fence.exec(text)) {
    out.push(...lines(text.slice(last, m.index), 0));
    const direct = text.startsWith(m[1] + '\n', m.index + 3);
    let code = direct ? m[2] : m[1] + (text[m.index + 3 + m[1].length] === '\n' ? '\n' : '') + m[2];
    if (code.endsWith('\n')) code = code.slice(0, -1);
    out.push({ t: 'codeblock', lang: direct ? m[1].toLowerCase() : '', v: code });
    last = m.index + m[0].length;
  }
  out.push(...lines(text.slice(last), 0));
  return out;
}
