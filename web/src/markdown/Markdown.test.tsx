import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import fc from 'fast-check';

/** Property runs are CPU-bound; a loaded machine may need longer than the default. */
const FUZZ_TIMEOUT_MS = 60_000;
import { act, fireEvent, render, screen } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import { appStore } from '../stores/appStore';
import { Markdown } from './Markdown';
import { DRAWN_CLASSES, SizedLru, dropUndrawnSpans, highlight, highlightable } from './highlight';
import { MAX_INLINE_DEPTH, MAX_QUOTE_DEPTH } from './tree';
import * as native from '../native';

const ALLOWED: Record<string, Set<string>> = {
  DIV: new Set(['class', 'data-markdown', 'data-lang']),
  P: new Set(['class']),
  SPAN: new Set(['class', 'role', 'tabindex', 'aria-label', 'aria-hidden', 'inert']),
  H1: new Set(['class']),
  H2: new Set(['class']),
  H3: new Set(['class']),
  BLOCKQUOTE: new Set(['class']),
  STRONG: new Set(['class']),
  EM: new Set([]),
  U: new Set([]),
  S: new Set([]),
  BR: new Set([]),
  CODE: new Set(['class']),
  PRE: new Set(['class']),
  A: new Set(['class', 'href', 'data-tip', 'rel']),
  IMG: new Set(['class', 'src', 'alt', 'data-tip', 'loading', 'draggable']),
  BUTTON: new Set(['type', 'class']),
  SVG: new Set([
    'xmlns',
    'width',
    'height',
    'viewbox',
    'fill',
    'stroke',
    'stroke-width',
    'stroke-linecap',
    'stroke-linejoin',
    'class',
    'aria-hidden',
  ]),
  PATH: new Set(['d']),
  RECT: new Set(['width', 'height', 'x', 'y', 'rx', 'ry']),
};

function depthOf(el: Element): number {
  let max = 0;
  for (const child of Array.from(el.children)) max = Math.max(max, depthOf(child));
  return max + 1;
}

/** Every element and attribute is one the renderer makes, and every address is http(s). */
function checkSafe(html: string): void {
  const box = document.createElement('template');
  box.innerHTML = html;
  for (const el of Array.from(box.content.querySelectorAll('*'))) {
    const allowed = ALLOWED[el.tagName.toUpperCase()];
    expect(allowed, el.tagName).toBeDefined();
    for (const attr of Array.from(el.attributes))
      expect(allowed.has(attr.name.toLowerCase()), `${el.tagName} ${attr.name}`).toBe(true);
    if (el.tagName === 'A') expect(el.getAttribute('href')).toMatch(/^https?:\/\//);
    if (el.tagName === 'IMG') expect(el.getAttribute('src')).toMatch(/\/files\/emojis\/\d+\.webp$/);
  }
  // Containers nest only to the bounds: blocks, quotes, inline nodes, and the code block's own few levels.
  const root = box.content.firstElementChild!;
  expect(depthOf(root)).toBeLessThanOrEqual(MAX_QUOTE_DEPTH + MAX_INLINE_DEPTH + 6);
}

const hostile = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  'javascript:alert(1)',
  '<javascript:x>',
  '<http://x" onclick="y>',
  'https://a.b/"><b>',
  'http://x/<',
  '"',
  "'",
  '&amp;',
  '<a href=http://x>',
  '||',
  '**',
  '__',
  '~~',
  '*',
  '_',
  '`',
  '```js\n',
  '```html\n<b>x</b>',
  '\n',
  '> ',
  '# ',
  '- ',
  '<@1>',
  '<#2>',
  '<:owl:3>',
  '<a:x_y:4>',
  '@everyone',
  'https://ok.example/p?q=1',
  'ж',
  '🔥',
  ' ',
  '\\',
];

describe('rendering any text', () => {
  it(
    'holds only the renderer\u2019s elements and attributes, http(s) addresses and bounded depth',
    () => {
      fc.assert(
        fc.property(fc.array(fc.constantFrom(...hostile), { maxLength: 30 }), (parts) => {
          checkSafe(renderToStaticMarkup(<Markdown content={parts.join('')} />));
        }),
        { numRuns: 800 },
      );
    },
    FUZZ_TIMEOUT_MS,
  );

  it(
    'never throws on arbitrary text',
    () => {
      fc.assert(
        fc.property(fc.string({ unit: 'binary', maxLength: 200 }), (text) => {
          checkSafe(renderToStaticMarkup(<Markdown content={text} />));
        }),
        { numRuns: 400 },
      );
    },
    FUZZ_TIMEOUT_MS,
  );

  it('highlighted HTML escapes the code', async () => {
    const html = await highlight('html', '<img src=x onerror=alert(1)>');
    checkSafe(`<div>${html}</div>`.replace(/<span class="hljs-[\w ]+">/g, '<span class="x">'));
    expect(html).not.toContain('<img');
  });

  it('highlights only after the frame showing the plain code was painted, and skips blocks gone by then', async () => {
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    try {
      let done: string | null | undefined;
      void highlight('js', 'const painted = 1;').then((h) => (done = h));
      const gone = highlight('js', 'const gone = 1;', () => false);
      await vi.waitFor(() => expect(frames.length).toBe(1)); // grammar loaded, waiting for the frame
      await new Promise((r) => setTimeout(r, 20));
      expect(done).toBeUndefined();
      frames.shift()!(0);
      await vi.waitFor(() => expect(done).toContain('hljs-keyword'));
      expect(await gone).toBeNull();
    } finally {
      raf.mockRestore();
    }
  });
});

describe('Markdown', () => {
  it('names known users and channels, and marks unknown ones', () => {
    appStore.setState({
      users: { '1': { id: '1', username: 'ada', displayName: 'Ada' } as never },
      channels: { '5': { id: '5', spaceId: '9', type: 'text', name: 'general', position: 0 } as never },
    });
    render(<Markdown content="<@1> <@2> <#5> <#6>" />);
    expect(screen.getByText('@Ada')).toBeTruthy();
    expect(screen.getByText('@unknown-user')).toBeTruthy();
    expect(screen.getByText('#general')).toBeTruthy();
    expect(screen.getByText('#unknown-channel')).toBeTruthy();
  });

  it('a hidden spoiler only reveals: its link opens nothing until shown', () => {
    const open = vi.spyOn(native, 'openExternal').mockResolvedValue();
    render(<Markdown content="||see https://example.com/x||" />);
    const spoiler = screen.getByRole('button', { name: 'Spoiler, click to reveal' });
    fireEvent.click(spoiler.querySelector('a')!);
    expect(open).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: 'Spoiler, click to reveal' })).toBeNull();
    fireEvent.click(screen.getByText('https://example.com/x'));
    expect(open).toHaveBeenCalledWith('https://example.com/x');
  });

  it.each(['Enter', ' '])('%j reveals a focused spoiler', (key) => {
    render(<Markdown content="||secret||" />);
    fireEvent.keyDown(screen.getByRole('button', { name: 'Spoiler, click to reveal' }), { key });
    expect(screen.queryByRole('button', { name: 'Spoiler, click to reveal' })).toBeNull();
  });

  it('a block whose code is edited shows the new code, not the old highlighting, until highlighted', async () => {
    const fence = (code: string) => '```js\n' + code + '\n```';
    await highlight('js', 'const edited = 1;');
    const { container, rerender } = render(<Markdown content={fence('const edited = 1;')} />);
    await vi.waitFor(() => expect(container.querySelector('pre.hljs')?.textContent).toBe('const edited = 1;'));
    rerender(<Markdown content={fence('const edited = 2;')} />);
    expect(container.querySelector('pre')!.textContent).toBe('const edited = 2;');
  });

  it.each([
    ['an override', 'https://example.com/\u202Egnp.exe', 'https://example.com/%E2%80%AEgnp.exe'],
    [
      'an isolate and marks',
      'https://example.com/a\u2067b\u2069\u200F\u061C',
      'https://example.com/a%E2%81%A7b%E2%81%A9%E2%80%8F%D8%9C',
    ],
    ['an embedding in brackets', '<https://example.com/\u202Bx\u202C>', 'https://example.com/%E2%80%ABx%E2%80%AC'],
  ])('a link with %s shows its direction controls encoded, and opens the same address', (_, text, shown) => {
    const open = vi.spyOn(native, 'openExternal').mockResolvedValue();
    const { container } = render(<Markdown content={`go ${text} now`} />);
    const link = container.querySelector('a')!;
    expect(link.textContent).toBe(shown);
    expect(link.dataset.tip).toBe(shown);
    fireEvent.click(link);
    expect(new URL(open.mock.calls[0][0]).href).toBe(new URL(shown).href);
    open.mockRestore();
  });

  it('a custom emoji whose image fails shows its name', () => {
    const { container } = render(<Markdown content="hi <:owl_wave:11>" />);
    fireEvent.error(container.querySelector('img')!);
    expect(screen.getByText(':owl_wave:')).toBeTruthy();
  });

  it('code copies and says "Copied" for a while', async () => {
    vi.useFakeTimers();
    const copy = vi.spyOn(native, 'copyText').mockResolvedValue(true);
    render(<Markdown content={'```\nx = 1\n```'} />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(copy).toHaveBeenCalledWith('x = 1');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1500));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
    vi.useRealTimers();
  });
});

describe('highlighting', () => {
  it('only known keys and code up to 20000 characters', () => {
    expect(highlightable('js', 'x')).toBe(true);
    expect(highlightable('', 'x')).toBe(false);
    expect(highlightable('toString', 'x')).toBe(false);
    expect(highlightable('brainfuck', 'x')).toBe(false);
    expect(highlightable('js', 'x'.repeat(20001))).toBe(false);
  });

  it.each([
    [
      'a wrapper goes, what it holds stays',
      '<span class="hljs-function"><span class="hljs-keyword">fn</span> <span class="hljs-title function_">f</span>(<span class="hljs-params">a</span>)</span>',
      '<span class="hljs-keyword">fn</span> <span class="hljs-title function_">f</span>(<span class="hljs-params">a</span>)',
    ],
    [
      'inside a drawn span',
      '<span class="hljs-string">`a<span class="hljs-subst">${<span class="hljs-variable">x</span>}</span>`</span>;',
      '<span class="hljs-string">`a${<span class="hljs-variable">x</span>}`</span>;',
    ],
    ['alone, between escaped text', 'a &lt;<span class="hljs-punctuation">;</span>&gt; b', 'a &lt;;&gt; b'],
    [
      'a drawn class among others is kept',
      '<span class="hljs-title class_ inherited__">A</span><span class="hljs-variable language_">this</span>',
      '<span class="hljs-title class_ inherited__">A</span><span class="hljs-variable language_">this</span>',
    ],
    ['no spans', 'x &amp;&amp; y', 'x &amp;&amp; y'],
  ])('spans that draw nothing are dropped: %s', (_, html, expected) => {
    expect(dropUndrawnSpans(html)).toBe(expected);
  });

  it('the classes kept are the ones the style sheet colours, and highlighted code keeps its text', async () => {
    const sheet = readFileSync(`${__dirname}/markdown.module.css`, 'utf8');
    expect(new Set([...sheet.matchAll(/\.(hljs-[\w-]+)/g)].map((m) => m[1]))).toEqual(DRAWN_CLASSES);
    const code = 'const o = { a: [1, 2], b: `x${o.a}` };\nfunction f(x) { return x?.y ?? o; }';
    const html = (await highlight('js', code))!;
    expect(html).toContain('hljs-keyword');
    expect(html).not.toMatch(/hljs-(punctuation|property|operator|subst|function)\b/);
    const box = document.createElement('pre');
    box.innerHTML = html;
    expect(box.textContent).toBe(code);
  });

  it('a code is highlighted once: other rows with it and later draws of it take it from the cache', async () => {
    const hljs = (await import('highlight.js/lib/core')).default;
    const run = vi.spyOn(hljs, 'highlight');
    try {
      const fence = '```js\nconst shared = 1;\n```';
      const rows = render(
        <>
          <Markdown content={fence} />
          <Markdown content={'the same again\n' + fence} />
        </>,
      );
      await vi.waitFor(() => expect(rows.container.querySelectorAll('pre.hljs')).toHaveLength(2));
      rows.unmount();
      const again = render(<Markdown content={fence} />);
      await vi.waitFor(() => expect(again.container.querySelector('pre.hljs')?.textContent).toBe('const shared = 1;'));
      await new Promise((r) => setTimeout(r, 50));
      expect(run).toHaveBeenCalledTimes(1);
    } finally {
      run.mockRestore();
    }
  });

  it('a block highlighted before is drawn as plain code, and coloured in one render after that frame is painted', async () => {
    const codes = ['const seen = 1;', 'const seenToo = 2;'];
    for (const code of codes) await highlight('js', code); // in the cache, as after an earlier draw
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => frames.push(cb));
    try {
      const { container } = render(<Markdown content={codes.map((c) => '```js\n' + c + '\n```').join('\n')} />);
      const pres = () => [...container.querySelectorAll('pre')];
      expect(pres().map((p) => [p.textContent, p.classList.contains('hljs')])).toEqual(codes.map((c) => [c, false]));
      expect(frames).toHaveLength(1); // one frame asked for both blocks
      act(() => frames.shift()!(0));
      await vi.waitFor(() => expect(container.querySelectorAll('pre.hljs .hljs-keyword')).toHaveLength(2));
      expect(pres().map((p) => p.textContent)).toEqual(codes);
    } finally {
      raf.mockRestore();
    }
  });

  it('the cache drops the least recently used entries past its size', () => {
    const lru = new SizedLru(10);
    lru.set('a', '1234');
    lru.set('b', '1234');
    lru.get('a');
    lru.set('c', '1234');
    expect(lru.get('b')).toBeUndefined();
    expect(lru.get('a')).toBe('1234');
    expect(lru.get('c')).toBe('1234');
    expect(lru.chars).toBe(10);
    lru.set('big', 'x'.repeat(20));
    expect(lru.get('big')).toBeUndefined();
    expect(lru.size).toBe(2);
  });
});
