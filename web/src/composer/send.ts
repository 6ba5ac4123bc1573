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
