// Whether a message's text mentions everyone, read as plain text: low enough
// for the notification rules to import, with the message view above them.

/**
 * Whether @everyone occurs as a whole word at the start or after white space,
 * outside fenced code and inline code spans. @here does not count.
 */
export function mentionsEveryone(text: string): boolean {
  // Most messages have no "@everyone" at all: no copies of the text for them.
  if (!text.includes('@everyone')) return false;
  const bare = text.replace(/```[\s\S]*?```/g, ' ').replace(/`[^`\n]*`/g, ' ');
  return /(?:^|\s)@everyone\b/.test(bare);
}
