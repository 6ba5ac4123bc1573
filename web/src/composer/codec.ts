// Message text as typed and as sent. People type "@name", "#channel" and
// ":emoji:"; the server wants the tokens `<@id>`, `<#id>` and `<:name:id>`.
// The encoder turns typed forms into tokens, the decoder turns a sent message
// back into what its author would have typed (the message editor).
//
// Code and links are never rewritten: "https://host/@mira" must arrive as
// typed. Names are resolved in this order: the token memory first (what the
// user picked from a list, or what the editor decoded), then the channel's
// candidates. So a picked emoji keeps its pack even when another pack has
// the same name, and an edit keeps mentions of people who left.
import { expressionStore } from '../expressions/expressionStore';
import { customEmojiToken, findCustomEmoji } from '../expressions/packs';
import { emojiData, type EmojiEntry } from '../emoji/emojiData';
import { appStore, type AppState } from '../stores/appStore';
import type { Channel, Id } from '../stores/records';

/**
 * Typed form → token, for what the user picked or the editor decoded. Keys
 * are lower-cased: "@mira", "#general", ":pog:".
 */
export type TokenMemory = Map<string, string>;

export interface NamedId {
  id: Id;
  name: string;
}

export interface MentionCandidates {
  users: readonly NamedId[];
  channels: readonly NamedId[];
}

/** Emoji text for a name (a custom emoji's token or a unicode emoji), or nothing. */
export type EmojiResolver = (name: string) => string | null | undefined;

export interface Segment {
  text: string;
  /** Code or a link: kept as it is. */
  verbatim: boolean;
}

// Fenced block, inline code span, angle-bracket link, bare link.
const VERBATIM = /```[\s\S]*?```|`[^`\n]*`|<https?:\/\/[^>\s]*>|https?:\/\/[^\s<]+/gi;

/** The text cut into code and link pieces (kept) and the plain pieces between them. */
export function splitSegments(text: string): Segment[] {
  const out: Segment[] = [];
  let last = 0;
  for (const m of text.matchAll(VERBATIM)) {
    const at = m.index ?? 0;
    if (at > last) out.push({ text: text.slice(last, at), verbatim: false });
    out.push({ text: m[0], verbatim: true });
    last = at + m[0].length;
  }
  if (last < text.length || out.length === 0) out.push({ text: text.slice(last), verbatim: false });
  return out;
}

function mapPlain(text: string, rewrite: (plain: string) => string): string {
  let out = '';
  for (const s of splitSegments(text)) out += s.verbatim ? s.text : rewrite(s.text);
  return out;
}

const USER = /(^|[^\w<])@([a-z0-9_.]{2,32})(?!\w)/gi;
const CHANNEL = /(^|[^\w<&])#([\p{L}\p{N}_-]{1,64})/gu;
const EMOJI = /(?<![<\w]):([a-zA-Z0-9_+-]{2,40}):(?!\d)/g;

const byNameCache = new WeakMap<readonly NamedId[], Map<string, Id>>();

function byName(list: readonly NamedId[]): Map<string, Id> {
  let map = byNameCache.get(list);
  if (!map) {
    map = new Map();
    for (const { id, name } of list) {
      const key = name.toLowerCase();
      if (!map.has(key)) map.set(key, id);
    }
    byNameCache.set(list, map);
  }
  return map;
}

/** Typed mentions and shortcodes → tokens, outside code and links. */
export function encodeMentions(
  text: string,
  users: readonly NamedId[],
  channels: readonly NamedId[],
  resolveEmoji: EmojiResolver,
  tokens?: TokenMemory,
): string {
  const userIds = byName(users);
  const channelIds = byName(channels);
  return mapPlain(text, (plain) =>
    plain
      .replace(USER, (whole, prefix: string, typed: string) => {
        let name = typed.toLowerCase();
        const dot = name.endsWith('.');
        if (dot) name = name.slice(0, -1);
        const remembered = tokens?.get('@' + name);
        if (remembered) return prefix + remembered + (dot ? '.' : '');
        const id = userIds.get(name);
        return id ? `${prefix}<@${id}>${dot ? '.' : ''}` : whole;
      })
      .replace(CHANNEL, (whole, prefix: string, typed: string) => {
        const name = typed.toLowerCase();
        const remembered = tokens?.get('#' + name);
        if (remembered) return prefix + remembered;
        const id = channelIds.get(name);
        return id ? `${prefix}<#${id}>` : whole;
      })
      .replace(EMOJI, (whole, name: string) => tokens?.get(`:${name.toLowerCase()}:`) ?? resolveEmoji(name) ?? whole),
  );
}

const TOKEN = /<@(\d{1,20})>|<#(\d{1,20})>|<a?:([a-zA-Z0-9_]{2,32}):\d{1,20}>/g;
const TYPED_USER = /^[a-z0-9_.]{1,31}[a-z0-9_]$/i;
const TYPED_CHANNEL = /^[\p{L}\p{N}_-]{1,64}$/u;

/**
 * Tokens → typed forms, remembering each in `memory`. A token stays as it is
 * where its typed form would not encode back to it: an unknown id, a name the
 * encoder cannot read, a neighbour that would join the name, or a typed form
 * already taken by another token of the same text.
 */
function decodeInto(
  text: string,
  usernameOf: (id: Id) => string | null | undefined,
  channelNameOf: (id: Id) => string | null | undefined,
  memory: TokenMemory,
): string {
  return mapPlain(text, (plain) => {
    let out = '';
    let last = 0;
    for (const m of plain.matchAll(TOKEN)) {
      const at = m.index ?? 0;
      out += plain.slice(last, at);
      last = at + m[0].length;
      const before = out.length ? out[out.length - 1] : '';
      const after = plain.slice(last);
      let typed: string | null = null;
      if (m[1] !== undefined) {
        const name = usernameOf(m[1]);
        if (name && TYPED_USER.test(name) && !/[\w<]/.test(before) && !/^(?:\w|\.[\w.])/.test(after)) typed = '@' + name;
      } else if (m[2] !== undefined) {
        const name = channelNameOf(m[2]);
        if (name && TYPED_CHANNEL.test(name) && !/[\w<&]/.test(before) && !/^[\p{L}\p{N}_-]/u.test(after)) typed = '#' + name;
      } else if (!/[<\w]/.test(before) && !/^\d/.test(after)) {
        typed = `:${m[3]}:`;
      }
      const key = typed?.toLowerCase();
      if (typed && key && (memory.get(key) ?? m[0]) === m[0]) {
        memory.set(key, m[0]);
        out += typed;
      } else {
        out += m[0];
      }
    }
    return out + plain.slice(last);
  });
}

/** Tokens → "@username", "#channel" and ":name:" where the names are known. */
export function decodeMentions(
  text: string,
  usernameOf: (id: Id) => string | null | undefined,
  channelNameOf: (id: Id) => string | null | undefined,
): string {
  return decodeInto(text, usernameOf, channelNameOf, new Map());
}

/** A sent message as its author edits it, with the tokens to restore when it is sent again. */
export function decodeForEdit(content: string): { text: string; tokens: TokenMemory } {
  const state = appStore.getState();
  const tokens: TokenMemory = new Map();
  const text = decodeInto(
    content,
    (id) => state.users[id]?.username,
    (id) => state.channels[id]?.name,
    tokens,
  );
  return { text, tokens };
}

let lastCandidates: {
  channel: Channel;
  users: AppState['users'];
  usersVersion: number;
  members: AppState['members'];
  channelsVersion: number;
  value: MentionCandidates;
} | null = null;

/**
 * Who and what can be mentioned in a channel: its recipients or its Space's
 * loaded members, and its Space's text channels. The last answer is kept
 * while the store's users, members and channels are unchanged, so encoding
 * on every key does not walk them again.
 */
export function mentionCandidates(state: AppState, channel: Channel): MentionCandidates {
  const last = lastCandidates;
  if (
    last &&
    last.channel === channel &&
    last.users === state.users &&
    last.usersVersion === state.usersVersion &&
    last.members === state.members &&
    last.channelsVersion === state.channelsVersion
  ) {
    return last.value;
  }
  const value = collectCandidates(state, channel);
  lastCandidates = {
    channel,
    users: state.users,
    usersVersion: state.usersVersion,
    members: state.members,
    channelsVersion: state.channelsVersion,
    value,
  };
  return value;
}

function collectCandidates(state: AppState, channel: Channel): MentionCandidates {
  const users: NamedId[] = [];
  const ids = channel.spaceId ? Object.keys(state.members[channel.spaceId]?.byUser ?? {}) : (channel.recipientIds ?? []);
  for (const id of ids) {
    const user = state.users[id];
    if (user) users.push({ id, name: user.username });
  }
  const channels: NamedId[] = [];
  if (channel.spaceId) {
    for (const c of Object.values(state.channels)) {
      if (c.spaceId === channel.spaceId && c.type === 'text' && c.name) channels.push({ id: c.id, name: c.name });
    }
  }
  return { users, channels };
}

let shortcodeIndex: { entries: EmojiEntry[]; byCode: Map<string, string> } | null = null;

/** The unicode emoji of a shortcode, once the emoji data is loaded. */
export function unicodeByShortcode(name: string): string | undefined {
  const entries = emojiData();
  if (!entries) return undefined;
  if (shortcodeIndex?.entries !== entries) {
    const byCode = new Map<string, string>();
    for (const e of entries) for (const code of e.codes) if (!byCode.has(code)) byCode.set(code, e.e);
    shortcodeIndex = { entries, byCode };
  }
  return shortcodeIndex.byCode.get(name.toLowerCase());
}

/** Names → emoji for a Space: its custom emoji first (pack order), then unicode shortcodes once loaded. */
export function resolveEmojiName(spaceId: Id | null | undefined): EmojiResolver {
  const { bySpace } = expressionStore.getState();
  const { spaceOrder } = appStore.getState();
  return (name) => {
    const custom = findCustomEmoji(name, bySpace, spaceOrder, spaceId ?? null);
    return custom ? customEmojiToken(custom) : unicodeByShortcode(name);
  };
}

/** The text as it will be sent in a channel. */
export function encodeForChannel(text: string, channel: Channel, tokens?: TokenMemory): string {
  const { users, channels } = mentionCandidates(appStore.getState(), channel);
  return encodeMentions(text, users, channels, resolveEmojiName(channel.spaceId), tokens);
}
