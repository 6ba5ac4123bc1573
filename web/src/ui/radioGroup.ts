import type { KeyboardEvent } from 'react';

/**
 * Where an arrow key (Home, End) moves the choice of a group of `count`
 * radios from `at` (-1: none chosen); null for a key the group leaves alone.
 * The arrows go round the ends, as a radio group's do.
 */
export function radioStep(key: string, at: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowLeft':
    case 'ArrowUp':
      return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

/**
 * A group of choices is one Tab stop: the chosen radio (the first, when none
 * is) takes Tab, the others only the arrows.
 */
export function radioTabIndex(index: number, chosen: number): 0 | -1 {
  return index === (chosen < 0 ? 0 : chosen) ? 0 : -1;
}

/**
 * The keydown handler of a `role="radiogroup"` element whose `role="radio"`
 * children are its choices in order: an arrow chooses the next one and takes
 * the focus to it. A list whose arrows only move the focus among its items
 * (a `role="listbox"`: Enter or Space chooses) passes the item's selector and
 * the index that holds its Tab stop, and moves that stop in `choose`.
 */
export function radioGroupKeyDown(chosen: number, choose: (index: number) => void, items = '[role="radio"]') {
  return (event: KeyboardEvent<HTMLElement>): void => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const radios = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(items));
    const to = radioStep(event.key, chosen, radios.length);
    if (to === null) return;
    event.preventDefault();
    choose(to);
    radios[to].focus();
  };
}
