// Stand-in until the composer lands: the editor hands back what it decoded, so
// its calls are already in place. The composer's own codec replaces this file.
import type { Channel } from '../stores/records';

/** What decoding remembered about the tokens of a text, handed back to the encoder. */
export type TokenMemory = Readonly<Record<string, string>>;

export function decodeForEdit(content: string): { text: string; tokens: TokenMemory } {
  return { text: content, tokens: {} };
}

export function encodeForChannel(text: string, _channel: Channel, _tokens?: TokenMemory): string {
  return text;
}
