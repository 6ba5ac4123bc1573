import { describe, expect, it } from 'vitest';
import fc from 'fast-check';

/** Property runs are CPU-bound; a loaded machine may need longer than the default. */
const FUZZ_TIMEOUT_MS = 60_000;
import { flattenMarkup, isJumbo, parseBlocks, parseCustomEmoji, parseInline, parseMarkdown } from './markdown';
import { oracleParse } from './oracle';
import { MAX_INLINE_DEPTH, MAX_QUOTE_DEPTH, type BlockNode, type InlineNode } from './tree';

const text = (v: string): InlineNode => ({ t: 'text', v });
const p = (...c: InlineNode[]): BlockNode => ({ t: 'p', c });

describe('inline rules', () => {
  it.each<[string, string, InlineNode[]]>([
    ['snake case stays text', 'a_b_c d', [text('a_b_c d')]],
    ['underscores around a word at its start are italic', '_word_ x', [{ t: 'i', c: [text('word')] }, text(' x')]],
    ['double asterisks are bold, not two italics', '**bold**', [{ t: 'b', c: [text('bold')] }]],
    ['triple asterisks are bold around italic', '***x***', [{ t: 'b', c: [{ t: 'i', c: [text('x')] }] }]],
    ['escaped asterisks stay text', '\\*\\*a\\*\\*', [text('**a**')]],
    [
      'a bare link leaves out a final full stop',
      'see https://a.b/c.',
      [text('see '), { t: 'link', href: 'https://a.b/c' }, text('.')],
    ],
    ['an angle link keeps it', '<https://a.b/c.>', [{ t: 'link', href: 'https://a.b/c.' }]],
    ['a bare link after a letter is text', 'xhttps://a.b', [text('xhttps://a.b')]],
    ['a bare link that is no URL is text', 'http://[x y', [text('http://[x y')]],
    ['a link stops before markers', 'https://a.b/c_~|', [{ t: 'link', href: 'https://a.b/c' }, text('_~|')]],
    ['@everyone in backticks is code', '`@everyone`', [{ t: 'code', v: '@everyone' }]],
    ['a code span trims one space on each side', '`` `a` ``', [{ t: 'code', v: '`a`' }]],
    ['a longer opener gives backticks to the content', '``a`', [{ t: 'code', v: '`a' }]],
    ['a multi-line span keeps its spaces', '` a\nb `', [{ t: 'code', v: ' a\nb ' }]],
    [
      'tokens',
      '<@12> <#34> <:owl:56> <a:spin:78> @here @everyonex',
      [
        { t: 'user', id: '12' },
        text(' '),
        { t: 'channel', id: '34' },
        text(' '),
        { t: 'emoji', id: '56', name: 'owl', animated: false },
        text(' '),
        { t: 'emoji', id: '78', name: 'spin', animated: true },
        text(' '),
        { t: 'everyone', v: '@here' },
        text(' @everyonex'),
      ],
    ],
    ['tokens out of range are text', '<@123456789012345678901> <:a:1>', [text('<@123456789012345678901> <:a:1>')]],
    [
      'spoiler, strike and underline hold inline nodes',
      '||a **b**|| ~~c~~ __d__',
      [
        { t: 'spoiler', c: [text('a '), { t: 'b', c: [text('b')] }] },
        text(' '),
        { t: 's', c: [text('c')] },
        text(' '),
        { t: 'u', c: [text('d')] },
      ],
    ],
    ['a line feed is a break', 'a\nb', [text('a'), { t: 'br' }, text('b')]],
    ['an opener that never closes is text', '_a_b **c ||d ~~e `f', [text('_a_b **c ||d ~~e `f')]],
    ['italic underscore before a letter does not close', '_a_b_ c', [{ t: 'i', c: [text('a_b')] }, text(' c')]],
    ['non-Latin letters before an underscore count as letters', 'ж_a_ _ж_', [text('ж_a_ '), { t: 'i', c: [text('ж')] }]],
  ])('%s', (_name, input, expected) => {
    expect(parseInline(input)).toEqual(expected);
  });

  it('six different markers nest inside each other', () => {
    let node = parseInline('||~~__**_*x*_**__~~||');
    const kinds: string[] = [];
    while (node.length === 1 && 'c' in node[0]) {
      kinds.push(node[0].t);
      node = node[0].c;
    }
    expect(kinds).toEqual(['spoiler', 's', 'u', 'b', 'i', 'i']);
    expect(kinds.length).toBe(MAX_INLINE_DEPTH);
    expect(node).toEqual([text('x')]);
  });
});

describe('blocks', () => {
  it.each<[string, string, BlockNode[]]>([
    ['a fence with a language and a line feed', '```js\nlet a;\n```', [{ t: 'codeblock', lang: 'js', v: 'let a;' }]],
    ['a one-line fence has no language', '```js let a```', [{ t: 'codeblock', lang: '', v: 'js let a' }]],
    ['a fence of a bare word is its code', '```hello```', [{ t: 'codeblock', lang: '', v: 'hello' }]],
    ['the language is lower-cased', '```TS\nx```', [{ t: 'codeblock', lang: 'ts', v: 'x' }]],
    [
      'text around fences is parsed by lines',
      'a\n```\nb\n```\nc',
      [p(text('a')), { t: 'codeblock', lang: '', v: 'b' }, p(text('c'))],
    ],
    ['an unclosed fence is text', '```js\nx', [p(text('```js'), { t: 'br' }, text('x'))]],
    ['">>" starts a paragraph', '>> x', [p(text('>> x'))]],
    ['a heading inside a quote', '> # Title', [{ t: 'quote', c: [{ t: 'h', level: 1, c: [text('Title')] }] }]],
    [
      'quotes, headings and list items',
      '> a\n> b\n## H\n- one\n * two\n#### no',
      [
        { t: 'quote', c: [p(text('a'), { t: 'br' }, text('b'))] },
        { t: 'h', level: 2, c: [text('H')] },
        { t: 'li', c: [text('one')] },
        { t: 'li', c: [text('two')] },
        p(text('#### no')),
      ],
    ],
    ['numbered lists do not exist', '1. a', [p(text('1. a'))]],
  ])('%s', (_name, input, expected) => {
    expect(parseBlocks(input)).toEqual(expected);
  });

  it('quotes nest up to the bound; deeper markers stay text', () => {
    let blocks = parseBlocks('> '.repeat(MAX_QUOTE_DEPTH + 3) + 'x');
    let depth = 0;
    while (blocks.length === 1 && blocks[0].t === 'quote') {
      depth++;
      blocks = blocks[0].c;
    }
    expect(depth).toBe(MAX_QUOTE_DEPTH);
    expect(blocks).toEqual([p(text('> > > x'))]);
  });

  it('caches parses per text', () => {
    const t = 'cached **text**';
    expect(parseMarkdown(t)).toBe(parseMarkdown(t));
  });
});

describe('token helpers', () => {
  it.each<[string, boolean]>([
    ['🔥🔥🔥', true],
    ['🔥🔥🔥a', false],
    ['🔥'.repeat(27), true],
    ['🔥'.repeat(28), false],
    ['<:owl:1> 👍🏽 🇫🇷 👨‍👩‍👧 ❤️', true],
    ['', false],
    ['   ', false],
    ['123', false],
  ])('isJumbo(%j) is %s', (input, expected) => {
    expect(isJumbo(input)).toBe(expected);
  });

  it('flattenMarkup makes one plain line', () => {
    const out = flattenMarkup(
      '**Hi** <@1>,\n see <#2> <a:spin:3>\n```js\ncode```  __x__ ||y||',
      (id) => `user${id}`,
      (id) => `chan${id}`,
    );
    expect(out).toBe('Hi @user1, see #chan2 :spin: code x y');
  });

  it.each<[string, ReturnType<typeof parseCustomEmoji>]>([
    ['<:owl_wave:12>', { animated: false, name: 'owl_wave', id: '12' }],
    ['<a:owl_spin:13>', { animated: true, name: 'owl_spin', id: '13' }],
    [' <:owl:1>', null],
    ['<:o:1>', null],
    ['<:owl:1><:owl:1>', null],
  ])('parseCustomEmoji(%j)', (input, expected) => {
    expect(parseCustomEmoji(input)).toEqual(expected);
  });
});

// Texts dense in markers, tokens, fences, quotes and non-Latin letters.
const pieces = [
  '*',
  '**',
  '***',
  '_',
  '__',
  '~~',
  '~',
  '||',
  '|',
  '`',
  '``',
  '```',
  '```js\n',
  '\\',
  '\\*',
  '\\_',
  '<',
  '>',
  '> ',
  '>> ',
  '# ',
  '## ',
  '- ',
  ' * ',
  '\n',
  '\n\n',
  ' ',
  '  ',
  '\t',
  '\r',
  '\u2028',
  '\u00a0',
  '<@123>',
  '<#45>',
  '<:owl:6>',
  '<a:spin_x:7>',
  '<@',
  ':',
  '@everyone',
  '@here',
  '@',
  'everyone',
  'http://',
  'https://a.b/c',
  'https://a.b/c.',
  '<https://x.y/z>',
  'http://[',
  'http://a:99999',
  '.',
  ',',
  ')',
  '!',
  'a',
  'b',
  'snake_case',
  'ж',
  'あ',
  '١',
  '𝐀',
  '🔥',
  '😀',
  'x1',
  'h',
  'ht',
];
const dense = fc.array(fc.constantFrom(...pieces), { maxLength: 40 }).map((a) => a.join(''));

describe('parser against the rule table', () => {
  it(
    'equals the regular-expression reading on dense texts',
    () => {
      fc.assert(
        fc.property(dense, (input) => {
          expect(parseBlocks(input)).toEqual(oracleParse(input));
        }),
        { numRuns: 4000 },
      );
    },
    FUZZ_TIMEOUT_MS,
  );

  it(
    'equals it on arbitrary text',
    () => {
      fc.assert(
        fc.property(fc.string({ unit: 'binary', maxLength: 80 }), (input) => {
          expect(parseBlocks(input)).toEqual(oracleParse(input));
        }),
        { numRuns: 1500 },
      );
    },
    FUZZ_TIMEOUT_MS,
  );
});

describe('texts parsed one after another', () => {
  // The inline stack and the backtick run lists keep their room from one text
  // to the next: nothing a longer text left in them may reach a later parse,
  // and a parse returned earlier must not change.
  const longer = ['`a` ``b`` ```c``` '.repeat(300), '**a '.repeat(12_000), '||`x` ``y``|| ~~`z`~~ '.repeat(200)];

  it.each(['``a` `b``', '`a` ``b', '**a** `c`', '||``y`` `x`||', '~~`a~~`', '``'])('%j reads as it does alone', (input) => {
    for (const before of longer) {
      const earlier = parseBlocks(before);
      const kept = structuredClone(earlier);
      expect(parseBlocks(input)).toEqual(oracleParse(input));
      expect(earlier).toEqual(kept);
    }
  });
});
