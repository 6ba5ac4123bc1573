// Syntax highlighting of code blocks: highlight.js core and each language's
// grammar are separate script chunks, imported on first need (the shell's
// engine cannot fetch the page's own files, but it runs its script chunks),
// and results are kept in a cache bounded by total size, least recently used
// out first, so a client that runs for weeks does not grow without end.

import { afterNextPaint, nextTask } from '../ui/afterNextPaint';

type HljsCore = typeof import('highlight.js/lib/core').default;
type GrammarModule = { default: import('highlight.js').LanguageFn };

const grammarLoaders: Record<string, () => Promise<GrammarModule>> = {
  typescript: () => import('highlight.js/lib/languages/typescript'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  python: () => import('highlight.js/lib/languages/python'),
  rust: () => import('highlight.js/lib/languages/rust'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  c: () => import('highlight.js/lib/languages/c'),
  go: () => import('highlight.js/lib/languages/go'),
  java: () => import('highlight.js/lib/languages/java'),
  lua: () => import('highlight.js/lib/languages/lua'),
  sql: () => import('highlight.js/lib/languages/sql'),
  bash: () => import('highlight.js/lib/languages/bash'),
  powershell: () => import('highlight.js/lib/languages/powershell'),
  css: () => import('highlight.js/lib/languages/css'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
  diff: () => import('highlight.js/lib/languages/diff'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
};

/** Language keys a code fence may name, and the grammar each loads. */
export const languageGrammar: Readonly<Record<string, string>> = {
  ts: 'typescript',
  typescript: 'typescript',
  js: 'javascript',
  javascript: 'javascript',
  json: 'json',
  py: 'python',
  python: 'python',
  rs: 'rust',
  rust: 'rust',
  cs: 'csharp',
  csharp: 'csharp',
  cpp: 'cpp',
  c: 'c',
  go: 'go',
  java: 'java',
  lua: 'lua',
  sql: 'sql',
  sh: 'bash',
  bash: 'bash',
  ps1: 'powershell',
  powershell: 'powershell',
  css: 'css',
  html: 'xml',
  xml: 'xml',
  yaml: 'yaml',
  yml: 'yaml',
  diff: 'diff',
  md: 'markdown',
};

export const MAX_HIGHLIGHT_CHARS = 20000;

/** A map bounded by the summed size of its entries; reading an entry makes it the newest. */
export class SizedLru {
  private map = new Map<string, string>();
  private total = 0;
  constructor(readonly maxChars: number) {}

  get(key: string): string | undefined {
    const value = this.map.get(key);
    if (value !== undefined) {
      this.map.delete(key);
      this.map.set(key, value);
    }
    return value;
  }

  set(key: string, value: string): void {
    const old = this.map.get(key);
    if (old !== undefined) {
      this.total -= key.length + old.length;
      this.map.delete(key);
    }
    const size = key.length + value.length;
    if (size > this.maxChars) return;
    this.map.set(key, value);
    this.total += size;
    for (const [k, v] of this.map) {
      if (this.total <= this.maxChars) break;
      this.map.delete(k);
      this.total -= k.length + v.length;
    }
  }

  get size(): number {
    return this.map.size;
  }

  get chars(): number {
    return this.total;
  }
}

/** About 8 MB of UTF-16 text. */
export const highlightCache = new SizedLru(4_000_000);

function cacheKey(lang: string, code: string): string {
  return lang + '\u0000' + code;
}

let core: HljsCore | null = null;
let coreLoad: Promise<HljsCore> | null = null;
const registered = new Set<string>();
const grammarLoads = new Map<string, Promise<void>>();

/** Loads highlight.js core and a grammar once; resolves when both are registered. */
function loadGrammar(grammar: string): Promise<void> {
  let done = grammarLoads.get(grammar);
  if (!done) {
    coreLoad ??= import('highlight.js/lib/core').then((m) => (core = m.default));
    done = Promise.all([coreLoad, grammarLoaders[grammar]()]).then(([hljs, m]) => {
      hljs.registerLanguage(grammar, m.default);
      registered.add(grammar);
    });
    // A failed load may be tried again by the next block that needs it.
    done.catch(() => grammarLoads.delete(grammar));
    grammarLoads.set(grammar, done);
  }
  return done;
}

/** Whether a block in this language and of this size is ever highlighted. */
export function highlightable(lang: string, code: string): boolean {
  return Boolean(lang) && code.length <= MAX_HIGHLIGHT_CHARS && Object.hasOwn(languageGrammar, lang);
}

/** The cached highlighted HTML, if any. */
function cachedHighlight(lang: string, code: string): string | undefined {
  return highlightCache.get(cacheKey(lang, code));
}

/** The highlight.js classes the code's style sheet draws (markdown.module.css); keep the two in step. */
export const DRAWN_CLASSES: ReadonlySet<string> = new Set([
  'hljs-keyword',
  'hljs-selector-tag',
  'hljs-built_in',
  'hljs-string',
  'hljs-attr',
  'hljs-template-tag',
  'hljs-number',
  'hljs-literal',
  'hljs-comment',
  'hljs-title',
  'hljs-section',
  'hljs-type',
  'hljs-variable',
  'hljs-params',
  'hljs-meta',
  'hljs-symbol',
  'hljs-addition',
  'hljs-deletion',
]);

const SPAN_OPEN = '<span class="';
const SPAN_CLOSE = '</span>';

/**
 * highlight.js's HTML without the spans that none of the drawn classes name
 * (punctuation, properties, operators, wrappers around a function's head…):
 * their text looks the same without them, and each would be one more element
 * to style and lay out. The output holds only those spans and escaped text,
 * so every "<" opens or closes one; the text between them is kept as is.
 */
export function dropUndrawnSpans(html: string): string {
  let out = '';
  let copiedTo = 0;
  const kept: boolean[] = [];
  let i = html.indexOf('<');
  while (i >= 0) {
    if (html.startsWith(SPAN_OPEN, i)) {
      const end = html.indexOf('">', i + SPAN_OPEN.length);
      if (end < 0) break;
      const drawn = html
        .slice(i + SPAN_OPEN.length, end)
        .split(' ')
        .some((c) => DRAWN_CLASSES.has(c));
      kept.push(drawn);
      if (!drawn) {
        out += html.slice(copiedTo, i);
        copiedTo = end + 2;
      }
      i = end + 2;
    } else if (html.startsWith(SPAN_CLOSE, i)) {
      if (!kept.pop()) {
        out += html.slice(copiedTo, i);
        copiedTo = i + SPAN_CLOSE.length;
      }
      i += SPAN_CLOSE.length;
    } else i++;
    i = html.indexOf('<', i);
  }
  return copiedTo === 0 ? html : out + html.slice(copiedTo);
}

// Highlighting waits until the frame showing the plain code has been painted,
// then runs a few milliseconds per task: a screen of code blocks (a channel
// opened, a long paste) is drawn at once and coloured right after, instead
// of its first paint waiting for every block. A request costs its block one
// push onto a queue: no promise per block, so a screen of new blocks adds
// next to nothing to the task that draws them.
const SLICE_MS = 8;

interface Job {
  lang: string;
  code: string;
  wanted: () => boolean;
  done: (html: string | null) => void;
  failed: (error: unknown) => void;
}

const afterPaint: Job[] = [];
const waiting: Job[] = [];
let paintAwaited = false;
let running = false;

function startSlices(): void {
  if (running || !waiting.length) return;
  running = true;
  runSlice();
}

function runSlice(): void {
  const end = performance.now() + SLICE_MS;
  while (waiting.length && performance.now() < end) run(waiting.shift()!);
  if (waiting.length) nextTask(runSlice);
  else running = false;
}

function run(job: Job): void {
  const grammar = languageGrammar[job.lang];
  if (!registered.has(grammar) || !core) {
    // Still loading: the block takes its turn once its grammar is there.
    loadGrammar(grammar).then(() => {
      waiting.push(job);
      startSlices();
    }, job.failed);
    return;
  }
  try {
    const again = cachedHighlight(job.lang, job.code);
    if (again !== undefined) return job.done(again);
    if (!job.wanted()) return job.done(null);
    const html = dropUndrawnSpans(core.highlight(job.code, { language: grammar, ignoreIllegals: true }).value);
    highlightCache.set(cacheKey(job.lang, job.code), html);
    job.done(html);
  } catch (error) {
    job.failed(error);
  }
}

/**
 * Asks for a block's highlighted HTML (escaped by highlight.js): `done` gets
 * it after the next paint, or null when the block is no longer `wanted` (it
 * left the screen) by its turn. The grammar starts loading at once. Blocks
 * that are never highlighted get null at once.
 *
 * A cached block waits for the paint too: its HTML holds an element per
 * coloured token, as many again as the rest of a message, so a screen of
 * blocks seen before is drawn as plain code first (the same box: colours and
 * a slant, in a monospace face) and coloured in one render after it.
 */
export function requestHighlight(
  lang: string,
  code: string,
  done: (html: string | null) => void,
  failed: (error: unknown) => void,
  wanted: () => boolean = () => true,
): void {
  if (!highlightable(lang, code)) return done(null);
  const grammar = languageGrammar[lang];
  if (!registered.has(grammar)) loadGrammar(grammar).catch(() => {}); // reported through `failed` in its turn
  // Every request waits for a paint of its own, also while earlier blocks are still being highlighted.
  afterPaint.push({ lang, code, wanted, done, failed });
  if (paintAwaited) return;
  paintAwaited = true;
  afterNextPaint(() => {
    paintAwaited = false;
    waiting.push(...afterPaint.splice(0));
    startSlices();
  });
}

/** `requestHighlight` as a promise. */
export function highlight(lang: string, code: string, wanted: () => boolean = () => true): Promise<string | null> {
  return new Promise((resolve, reject) => requestHighlight(lang, code, resolve, reject, wanted));
}
