// Timing hooks for bench/markdown/render.ts: each mounts what it measures in a
// fresh root and resolves once the frame showing it has been painted.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { loadPlace } from '../../frame/lazyPlace';
import { getSlot } from '../../frame/slots';
import { Popover } from '../../overlays';
import { whenIdle } from '../../ui/afterNextPaint';
import { highlight, highlightable } from '../highlight';
import { Markdown } from '../Markdown';
import { parseMarkdown } from '../markdown';

/** Resolves after the next frame is painted: a task posted from an animation frame runs after its paint. */
export function afterPaint(): Promise<number> {
  return new Promise((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    }),
  );
}

function mount(): { host: HTMLDivElement; root: ReturnType<typeof createRoot>; done: () => void } {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  return {
    host,
    root,
    done: () => {
      root.unmount();
      host.remove();
    },
  };
}

/**
 * What a render built, in counts no load moves: React's nodes (fibers: one per
 * component, element and text of its own) and the page's nodes under `host`.
 */
function built(host: HTMLElement): { fibers: number; elements: number; texts: number } {
  const key = Object.keys(host).find((k) => k.startsWith('__reactContainer$'));
  type Fiber = { child: Fiber | null; sibling: Fiber | null; stateNode: { current: Fiber } };
  let fibers = 0;
  const walk = (first: Fiber | null) => {
    for (let f = first; f; f = f.sibling) {
      fibers++;
      walk(f.child);
    }
  };
  // The container is marked with the root's first fiber; the one committed last is its root's `current`.
  if (key) walk((host as unknown as Record<string, Fiber>)[key].stateNode.current.child);
  const texts = document.createTreeWalker(host, NodeFilter.SHOW_TEXT);
  let textCount = 0;
  while (texts.nextNode()) textCount++;
  return { fibers, elements: host.querySelectorAll('*').length, texts: textCount };
}

/** The messages as the list of the test page draws them, through `Markdown` or as plain text. */
function MessageList({ texts, plain }: { texts: string[]; plain: boolean }) {
  return (
    <ol style={{ listStyle: 'none', margin: 0, padding: '8px 16px', width: 720 }}>
      {texts.map((text, i) => (
        <li key={i} style={{ padding: '6px 0' }}>
          {plain ? <div style={{ whiteSpace: 'pre-wrap' }}>{text}</div> : <Markdown content={text} />}
        </li>
      ))}
    </ol>
  );
}

/** `MessageList` mounted: ms until painted. */
async function renderList(
  texts: string[],
  plain: boolean,
): Promise<{
  ms: number;
  highlightedAtPaint: boolean;
  codeShown: boolean;
  built: ReturnType<typeof built>;
}> {
  const { host, root, done } = mount();
  const start = performance.now();
  // Asked for before the render, so that this frame callback runs first and
  // its task is the first after the paint: work that blocks queue for after
  // the paint (highlighting) comes after it and is not counted as drawing.
  const paint = afterPaint();
  flushSync(() => root.render(<MessageList texts={texts} plain={plain} />));
  const painted = await paint;
  const highlightedAtPaint = host.querySelector('.hljs') !== null;
  const codeShown = plain || host.querySelectorAll('[data-lang] pre').length > 0;
  const counts = built(host);
  done();
  return { ms: painted - start, highlightedAtPaint, codeShown, built: counts };
}

/**
 * The frames after the first paint of `texts`, until every block that is ever
 * highlighted shows its colours (at most 5 s): how long that took after the
 * first paint, and the longest time between two frames meanwhile (with nothing
 * else on the page, one frame's interval unless highlighting held one back).
 */
async function highlightFrames(texts: string[]): Promise<{ colouredMs: number; longestFrameMs: number; frames: number }> {
  const expected = texts
    .flatMap((text) => parseMarkdown(text).filter((b) => b.t === 'codeblock'))
    .filter((b) => highlightable(b.lang, b.v)).length;
  const { host, root, done } = mount();
  const paint = afterPaint();
  flushSync(() => root.render(<MessageList texts={texts} plain={false} />));
  const first = await paint;
  let last = first;
  let longest = 0;
  let frames = 0;
  await new Promise<void>((resolve) => {
    const frame = (at: number) => {
      longest = Math.max(longest, at - last);
      last = at;
      frames++;
      if (host.querySelectorAll('pre.hljs').length >= expected || at - first > 5000) resolve();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  done();
  return { colouredMs: last - first, longestFrameMs: longest, frames };
}

/**
 * Highlights the code blocks of `texts` into the cache, as a channel seen
 * before has them: a render of the same texts after this is a revisit.
 */
async function warmHighlight(texts: string[]): Promise<void> {
  const blocks = texts.flatMap((text) => parseMarkdown(text).filter((b) => b.t === 'codeblock'));
  await Promise.all(blocks.map((b) => highlight(b.lang, b.v)));
}

const ANCHOR = { left: 600, top: 500, right: 640, bottom: 540, width: 40, height: 40 };

/** The time after the first frame painted with `test` true (checked just before each paint). */
function paintedWhen(test: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const check = () => {
      if (!test()) return void requestAnimationFrame(check);
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    };
    requestAnimationFrame(check);
  });
}

/** The emoji picker opened next to a button: ms until its grid of emoji is painted. */
async function openPicker(): Promise<{ ms: number; width: number; height: number }> {
  const Picker = getSlot('EmojiPicker')!;
  const { root, done } = mount();
  const start = performance.now();
  root.render(<Picker anchor={ANCHOR} onPick={() => {}} onClose={() => {}} spaceId={null} />);
  const dialog = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Emoji picker"]');
  const painted = await paintedWhen(() => {
    const d = dialog();
    return !!d && getComputedStyle(d).visibility !== 'hidden' && d.querySelectorAll('section button').length > 50;
  });
  const box = dialog()!.getBoundingClientRect();
  done();
  return { ms: painted - start, width: box.width, height: box.height };
}

/**
 * The emoji picker opened and left open until the returned close is called:
 * what keeping it between opens would hold (bench/markdown/heap.ts).
 */
async function holdPicker(): Promise<() => void> {
  const Picker = getSlot('EmojiPicker')!;
  const { root, done } = mount();
  root.render(<Picker anchor={ANCHOR} onPick={() => {}} onClose={() => {}} spaceId={null} />);
  await paintedWhen(() => document.querySelectorAll('[role="dialog"][aria-label="Emoji picker"] section button').length > 50);
  return done;
}

/** What pointing at the picker's button starts: ms until the picker's code and data are in, and a frame painted after. */
async function intentToPick(): Promise<number> {
  const start = performance.now();
  await loadPlace('EmojiPicker');
  return (await afterPaint()) - start;
}

/** A bare `Popover` of the picker's size: ms until painted. */
async function openPopover(width: number, height: number): Promise<number> {
  const { root, done } = mount();
  const start = performance.now();
  root.render(
    <Popover anchor={ANCHOR} side="top" align="end" onClose={() => {}}>
      <div data-bare style={{ width, height }} />
    </Popover>,
  );
  const painted = await paintedWhen(() => {
    const bare = document.querySelector<HTMLElement>('[data-bare]');
    return !!bare && getComputedStyle(bare.parentElement!).visibility !== 'hidden';
  });
  done();
  return painted - start;
}

/** With the picker open: one keystroke into its search field, ms until the results are painted. */
async function searchKeystrokes(queries: string[]): Promise<number[]> {
  const Picker = getSlot('EmojiPicker')!;
  const holder = mount();
  holder.root.render(<Picker anchor={ANCHOR} onPick={() => {}} onClose={() => {}} spaceId={null} />);
  await paintedWhen(() => document.querySelectorAll('[role="dialog"][aria-label="Emoji picker"] section button').length > 50);
  await new Promise((resolve) => setTimeout(resolve, 300)); // every category drawn
  // and what the picker builds ahead in its idle moments after that: a person types a moment after it opens
  for (let i = 0; i < 2; i++) await new Promise<void>((resolve) => whenIdle(() => resolve()));
  const field = document.querySelector<HTMLInputElement>('[role="dialog"] input')!;
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  const out: number[] = [];
  for (const q of queries) {
    const start = performance.now();
    setValue.call(field, q);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    out.push((await afterPaint()) - start);
  }
  holder.done();
  return out;
}

export const benchHooks = {
  afterPaint,
  renderList,
  highlightFrames,
  warmHighlight,
  openPicker,
  holdPicker,
  intentToPick,
  openPopover,
  searchKeystrokes,
};
