import { useEffect, useRef, useState } from 'react';
import { copyText } from '../native';
import { requestHighlight } from './highlight';
import { joinClasses } from '../ui/joinClasses';
import { watchOverflow } from './overflow';
import css from './markdown.module.css';

const COPIED_MS = 1500;

/** A fenced code block: language, a "Copy" button, and the code, highlighted once its grammar has loaded. */
export function CodeBlock({ lang, code }: { lang: string; code: string }) {
  // Plain code first, also when its highlighting is cached: that comes after the paint.
  const [html, setHtml] = useState<string>();
  const [copied, setCopied] = useState(false);
  const [scrolls, setScrolls] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const body = useRef<HTMLPreElement>(null);

  useEffect(() => {
    // The request answers at once for a block never highlighted (on mount
    // the state holds that already: setting it again changes nothing) and
    // after the paint for the rest, cached or not, which show their plain
    // code until then (a block whose code was edited, too).
    let live = true;
    let answered = false;
    requestHighlight(
      lang,
      code,
      (result) => {
        answered = true;
        if (live) setHtml(result ?? undefined);
      },
      (err) => console.warn('[markdown] highlighting failed', lang, err),
      () => live,
    );
    if (!answered) setHtml(undefined);
    return () => {
      live = false;
    };
  }, [lang, code]);

  // A block whose code scrolls is a tab stop, so that the keyboard can scroll
  // it with the arrow keys (the shell's engine does not make scrolling boxes
  // focusable by itself); one that shows all its code is not, and costs a
  // keyboard user no extra Tab. Checked again when the code or its markup
  // changes. A focused block that comes to fit (the window or a pane grew)
  // stays a stop: taking the stop away would drop the focus to the page.
  useEffect(() => {
    const el = body.current;
    return el ? watchOverflow(el, (over) => setScrolls(over || document.activeElement === el)) : undefined;
  }, [code, html]);

  // No clean-up of the "Copied" timer: one that fires after the block is gone
  // sets the state of an unmounted component, which React ignores.
  const copy = async () => {
    if (!(await copyText(code))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const language = (lang || 'text').toLowerCase();
  const stop = scrolls ? { tabIndex: 0, role: 'region', 'aria-label': `Code block, ${language}` } : undefined;
  return (
    <div className={css.codeBlock} data-lang={lang || 'text'}>
      <div className={css.codeHead}>
        {language}
        {/* The icon is drawn by the style sheet: a screen of code blocks builds no SVG. */}
        <button type="button" className={joinClasses(css.copy, copied && css.copied)} onClick={copy}>
          {copied ? 'Copied' : 'Copy'}
        </button>
      </div>
      {html !== undefined ? (
        // highlight.js escapes the code; its output is the only HTML this renderer inserts.
        <pre ref={body} className={joinClasses(css.codeBody, 'hljs')} {...stop} dangerouslySetInnerHTML={{ __html: html }} />
      ) : (
        <pre ref={body} className={css.codeBody} {...stop}>
          {code}
        </pre>
      )}
    </div>
  );
}
