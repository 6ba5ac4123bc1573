import { useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import css from './markdown.module.css';

/**
 * Hidden text that a click, Enter or Space reveals. While hidden, those only
 * reveal: a click that lands on a link inside opens nothing, and the content
 * is inert, so Tab cannot reach its links either.
 */
export function Spoiler({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  if (shown) return <span className={css.spoilerShown}>{children}</span>;
  const reveal = (event: MouseEvent | KeyboardEvent) => {
    event.preventDefault();
    event.stopPropagation();
    setShown(true);
  };
  return (
    <span
      className={css.spoiler}
      role="button"
      tabIndex={0}
      aria-label="Spoiler, click to reveal"
      onClickCapture={reveal}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') reveal(event);
      }}
    >
      <span className={css.spoilerContent} aria-hidden inert>
        {children}
      </span>
    </span>
  );
}
