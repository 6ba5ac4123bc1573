import { afterEach, describe, expect, it } from 'vitest';
import { catchFallenFocus, FOCUS_COMPOSER_EVENT } from './focus';

afterEach(() => document.body.replaceChildren());

function button(name: string): HTMLButtonElement {
  const el = document.createElement('button');
  el.textContent = name;
  document.body.append(el);
  return el;
}

/** Runs catchFallenFocus and says where the keyboard went: an element's text, "composer" or "stayed". */
function whereFocusGoes(next?: () => HTMLElement | null): string {
  let composerAsked = false;
  const onAsk = () => (composerAsked = true);
  document.addEventListener(FOCUS_COMPOSER_EVENT, onAsk);
  const before = document.activeElement;
  catchFallenFocus(next);
  document.removeEventListener(FOCUS_COMPOSER_EVENT, onAsk);
  if (composerAsked) return 'composer';
  return document.activeElement === before ? 'stayed' : (document.activeElement?.textContent ?? '');
}

describe('catchFallenFocus', () => {
  it('hands the keyboard on only when the focused control went away', () => {
    const cases: [string, (join: HTMLElement) => void, ((join: HTMLElement) => HTMLElement | null) | undefined, string][] = [
      [
        'the focused control left: the composer',
        () => {
          const gone = button('Disconnect');
          gone.focus();
          gone.remove();
        },
        undefined,
        'composer',
      ],
      [
        'the focused control left: the element asked for first',
        () => {
          const gone = button('Disconnect');
          gone.focus();
          gone.remove();
        },
        (join) => join,
        'Join voice',
      ],
      ['the element asked for is not there: the composer', () => {}, () => null, 'composer'],
      ['a focus held elsewhere stays', () => button('Mute').focus(), (join) => join, 'stayed'],
    ];
    for (const [name, arrange, next, expected] of cases) {
      document.body.replaceChildren();
      (document.activeElement as HTMLElement | null)?.blur();
      const join = button('Join voice');
      arrange(join);
      expect({ name, went: whereFocusGoes(next && (() => next(join))) }).toEqual({ name, went: expected });
    }
  });
});
