/** A message as the server sends it, with nothing attached unless `fields` says so. */
export function wireMessage(fields: {
  id: string;
  channelId: string;
  authorId: string;
  content: string;
  mentions?: string[];
  reactions?: unknown[];
}) {
  return {
    createdAt: new Date().toISOString(),
    editedAt: null as string | null,
    reference: null,
    mentions: [] as string[],
    attachments: [],
    embeds: [],
    stickers: [],
    reactions: [] as unknown[],
    pinned: false,
    poll: null,
    game: null,
    voice: null,
    call: null,
    e2e: null,
    ...fields,
  };
}
