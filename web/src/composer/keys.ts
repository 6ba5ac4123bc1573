// What a key in the composer's text box does, in order of precedence: an
// open command list first, then open suggestions, then sending, the reply,
// editing my last message and the formatting shortcuts.

export interface KeyContext {
  commandsShown: boolean;
  suggestionsShown: boolean;
  replying: boolean;
  /** No text and no files. */
  empty: boolean;
}

export interface KeyPress {
  key: string;
  shift: boolean;
  /** Ctrl, or Cmd on a Mac. */
  mod: boolean;
  alt: boolean;
  /** An input method is composing text: its keys are its own. */
  composing: boolean;
}

export type KeyAction =
  | { do: 'commandMove'; by: 1 | -1 }
  | { do: 'commandPick' }
  | { do: 'commandHide' }
  | { do: 'suggestionMove'; by: 1 | -1 }
  | { do: 'suggestionPick' }
  | { do: 'suggestionsClose' }
  | { do: 'send' }
  | { do: 'cancelReply' }
  | { do: 'editLast' }
  | { do: 'wrap'; marker: string };

const WRAP: Record<string, string> = { b: '**', i: '*', e: '`' };

/** The key's effect, or null for the text box's own behaviour. */
export function composerKeyAction(ctx: KeyContext, press: KeyPress): KeyAction | null {
  if (press.composing) return null;
  const { key } = press;
  const plain = !press.shift && !press.mod && !press.alt;
  if (ctx.commandsShown) {
    if (key === 'ArrowDown' || key === 'ArrowUp') return { do: 'commandMove', by: key === 'ArrowDown' ? 1 : -1 };
    if ((key === 'Enter' && !press.shift) || key === 'Tab') return { do: 'commandPick' };
    if (key === 'Escape') return { do: 'commandHide' };
  }
  if (ctx.suggestionsShown) {
    if (key === 'ArrowDown' || key === 'ArrowUp') return { do: 'suggestionMove', by: key === 'ArrowDown' ? 1 : -1 };
    if ((key === 'Enter' && !press.shift) || key === 'Tab') return { do: 'suggestionPick' };
    if (key === 'Escape') return { do: 'suggestionsClose' };
  }
  if (key === 'Enter' && !press.shift) return { do: 'send' };
  if (key === 'Escape' && ctx.replying) return { do: 'cancelReply' };
  if (key === 'ArrowUp' && plain && ctx.empty) return { do: 'editLast' };
  if (press.mod && !press.shift && !press.alt) {
    const marker = WRAP[key.toLowerCase()];
    if (marker) return { do: 'wrap', marker };
  }
  return null;
}

/** The text with the selection wrapped in a marker, the same characters still selected. */
export function wrapSelection(
  text: string,
  start: number,
  end: number,
  marker: string,
): { text: string; start: number; end: number } {
  return {
    text: text.slice(0, start) + marker + text.slice(start, end) + marker + text.slice(end),
    start: start + marker.length,
    end: end + marker.length,
  };
}
