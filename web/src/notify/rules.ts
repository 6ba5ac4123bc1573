// Whether a new message chimes, peeks or reaches the desktop, and with which
// texts. `decideIncoming` is the rule table; `onIncomingMessage` runs it
// against the page's state.
import type { ChimeKind } from '../sounds/chimes';
import type { NotifyLevel } from '../features/contracts';
import type { Channel, Message } from '../stores/records';
import { mentionsEveryone } from '../format/mentions';

export const MAX_MESSAGE_AGE_MS = 60_000;

export interface IncomingFacts {
  meId: string | null;
  myStatus: string;
  authorBlocked: boolean;
  /** Now on the server's clock, in ms. */
  serverNow: number;
  focused: boolean;
  viewingChannel: boolean;
  dms: boolean;
  peek: boolean;
  level: NotifyLevel;
  /** The author holds the right to mention everyone in that channel. */
  authorMayMentionEveryone: boolean;
}

export type IncomingOutcome =
  | { kind: 'nothing' }
  | { kind: 'chime'; chime: ChimeKind; mention: boolean }
  | { kind: 'peek'; chime: ChimeKind; mention: boolean }
  | { kind: 'desktop'; chime: ChimeKind; mention: boolean };

export function isDirect(channel: Channel): boolean {
  return Boolean(channel.recipientIds);
}

export function decideIncoming(message: Message, channel: Channel, f: IncomingFacts): IncomingOutcome {
  const nothing = { kind: 'nothing' } as const;
  if (!f.meId || message.authorId === f.meId) return nothing;
  if (f.serverNow - Date.parse(message.createdAt) > MAX_MESSAGE_AGE_MS) return nothing;
  if (message.call || f.myStatus === 'dnd' || f.authorBlocked) return nothing;
  if (f.focused && f.viewingChannel) return nothing;
  const direct = isDirect(channel);
  const mentionsMe =
    message.mentions.includes(f.meId) || (!direct && f.authorMayMentionEveryone && mentionsEveryone(message.content));
  if (direct) {
    if (!f.dms) return nothing;
  } else if (f.level === 'none' || (f.level === 'mentions' && !mentionsMe)) {
    return nothing;
  }
  const chime: ChimeKind = direct ? 'dm' : mentionsMe ? 'mention' : 'message';
  const mention = mentionsMe && !direct;
  if (f.focused) return { kind: f.peek ? 'peek' : 'chime', chime, mention };
  return { kind: 'desktop', chime, mention };
}

/** The notification's lines: in a Space channel the current author's own lines lose their "<name>: ". */
export function linesForNotification(lines: string[], channel: Channel, authorName: string): string[] {
  if (isDirect(channel)) return lines;
  const prefix = `${authorName}: `;
  return lines.map((l) => (l.startsWith(prefix) ? l.slice(prefix.length) : l));
}

export const CHIME_SPACING_MS = 1500;

/** Drops chimes closer than 1500 ms to the last one played. */
export function createChimeGate(): { allow(now: number): boolean; reset(): void } {
  let last = 0;
  return {
    allow(now) {
      if (now - last < CHIME_SPACING_MS) return false;
      last = now;
      return true;
    },
    reset() {
      last = 0;
    },
  };
}
