// Whether a message's text mentions everyone: "@everyone" outside code blocks
// and code spans.
export function mentionsEveryone(text: string): boolean {
  // Most messages have no "@everyone" at all: no copies of the text for them.
  if (!text.includes('@everyone')) return false;
  const outsideCode = text.replace(/```[\s\S]*?```/g, ' ').replace(/`[^`\n]*`/g, ' ');
  return /(^|[^\w@])@everyone\b/.test(outsideCode);
}
