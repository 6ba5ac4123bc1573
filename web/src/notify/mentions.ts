// Whether a message's text mentions everyone: "@everyone" outside code blocks
// and code spans.
export function mentionsEveryone(text: string): boolean {
  const outsideCode = text.replace(/```[\s\S]*?```/g, ' ').replace(/`[^`\n]*`/g, ' ');
  return /(^|[^\w@])@everyone\b/.test(outsideCode);
}
