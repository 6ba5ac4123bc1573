// What pressing send does with the box's text and files. The length limit is
// checked on the text as it will be sent: tokens are longer than the names
// typed for them, and a text the server refuses would fail on every retry.
import { limits } from '../stores/constants';
import { matchCommand, type ComposerCommand } from './commands';

export function tooLongText(max: number = limits.messageMax): string {
  return `Messages are limited to ${max} characters`;
}

export type SendPlan =
  | { kind: 'nothing' }
  | { kind: 'command'; command: ComposerCommand; args: string }
  | { kind: 'tooLong' }
  | { kind: 'send'; content: string };

export function planSend(
  text: string,
  fileCount: number,
  encode: (trimmed: string) => string,
  commands: readonly ComposerCommand[],
  max: number = limits.messageMax,
): SendPlan {
  const t = text.trim();
  if (!t && !fileCount) return { kind: 'nothing' };
  if (!fileCount) {
    const hit = matchCommand(t, commands);
    if (hit) return { kind: 'command', ...hit };
  }
  const content = encode(t);
  if (content.length > max) return { kind: 'tooLong' };
  return { kind: 'send', content };
}

/** Longest a token grows past its typed form: "#a" (2 characters) → "<#" + 20 digits + ">" (23). */
const MAX_GROWTH = 21;
const COUNTER_MARGIN = 300;

/**
 * Length of the text as sent, for the counter. Encoding every keystroke of a
 * long draft costs a frame's budget; a text whose sigils cannot make it reach
 * the counter's range is counted as typed (the counter is hidden there).
 */
export function sentLengthOf(text: string, encode: (trimmed: string) => string, max: number = limits.messageMax): number {
  const t = text.trim();
  let sigils = 0;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    if (c === 0x40 || c === 0x23 || c === 0x3a) sigils++;
  }
  if (t.length + sigils * MAX_GROWTH < max - COUNTER_MARGIN) return t.length;
  return encode(t).length;
}
