// Slash commands the composer offers. Features that own a command (coin
// flips, polls, chat games, reminders) register it here; while none is
// registered the list never shows and "/word" is sent as ordinary text.
import { create } from 'zustand';
import type { Channel } from '../stores/records';

export interface ComposerCommand {
  name: string;
  hint: string;
  icon: string;
  /** Picked from the list without arguments, it only fills in "/<name> " for them. */
  needsArgs?: boolean;
  /** Other words that run it ("/coin flip"), lower-case, spaces allowed. */
  aliases?: readonly string[];
  run(channel: Channel, args: string): unknown;
}

export const composerCommands = create<{ list: readonly ComposerCommand[] }>(() => ({ list: [] }));

/** Adds a command at the end of the list; returns a function that takes it out again. */
export function registerComposerCommand(command: ComposerCommand): () => void {
  composerCommands.setState((s) => ({ list: [...s.list.filter((c) => c.name !== command.name), command] }));
  return () => composerCommands.setState((s) => ({ list: s.list.filter((c) => c !== command) }));
}

const LIST_TEXT = /^\/([a-z]*)$/i;

/** The rows of the command list for the whole text, or null when the list does not apply. */
export function commandRows(text: string, list: readonly ComposerCommand[]): ComposerCommand[] | null {
  const m = LIST_TEXT.exec(text);
  if (!m) return null;
  const prefix = m[1].toLowerCase();
  const rows = list.filter((c) => c.name.startsWith(prefix));
  return rows.length ? rows : null;
}

/** The registered command a sent text runs, with its arguments. */
export function matchCommand(text: string, list: readonly ComposerCommand[]): { command: ComposerCommand; args: string } | null {
  if (!text.startsWith('/')) return null;
  const lower = text.slice(1).toLowerCase();
  for (const command of list) {
    for (const word of [command.name, ...(command.aliases ?? [])]) {
      if (lower === word || lower.startsWith(word + ' ') || lower.startsWith(word + '\n')) {
        return { command, args: text.slice(1 + word.length).trim() };
      }
    }
  }
  return null;
}
