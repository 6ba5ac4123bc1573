// Every local-storage key the page uses, in one place. All keys start with
// "qn."; records written through the persistence helpers are named without
// the prefix (the helpers add it).

export const STORAGE_PREFIX = 'qn.';

/** Full local-storage key of a record name. */
export function storageKey(name: string): string {
  return STORAGE_PREFIX + name;
}

type RecordEntry =
  | { readonly name: string; readonly read: 'merged' | 'stored'; readonly write: 'now' }
  | { readonly name: string; readonly read: 'merged' | 'stored'; readonly write: 'debounced'; readonly delayMs: number };

/**
 * Records kept through loadMerged/loadStored and saveStored/debouncedSaver:
 * how each is read and how it is written.
 */
export const storedRecords = {
  /** Settings store: merged over its defaults, written at once. */
  settings: { name: 'settings', read: 'merged', write: 'now' },
  /** Navigation/layout store. */
  layout: { name: 'layout', read: 'merged', write: 'debounced', delayMs: 300 },
  /** Voice and video settings. */
  voice: { name: 'voice', read: 'merged', write: 'debounced', delayMs: 250 },
  /** Notification settings. */
  notify: { name: 'notify', read: 'merged', write: 'debounced', delayMs: 200 },
  /** Key bindings; read as stored, fallback null. */
  keybinds: { name: 'keybinds', read: 'stored', write: 'debounced', delayMs: 150 },
  /** Composer drafts; read as stored, fallback an empty object. */
  drafts: { name: 'drafts', read: 'stored', write: 'debounced', delayMs: 500 },
  /** Message outbox; read as stored, fallback an empty list, written at once. */
  outbox: { name: 'outbox', read: 'stored', write: 'now' },
} as const satisfies Record<string, RecordEntry>;

export type StoredRecordName = keyof typeof storedRecords;

/** Keys written directly by their owners, not through the helpers. */
export const looseKeys = {
  /** Server address, plain text (not JSON). */
  serverUrl: 'qn.serverUrl',
  /** Secure-storage fallback, plain browser only, plain text. */
  secure: (key: string) => `qn.secure.${key}`,
  /** Encryption trust table: per server and account, user id → the key first seen. */
  e2eTrust: 'qn.e2eTrust',
  /** Height of the direct-call pane. */
  dmCallHeight: 'qn.dmCallHeight',
  /** Corner of the call mini player. */
  miniCorner: 'qn.miniCorner',
  /** Recently used emoji. */
  emojiRecent: 'qn.emoji.recent',
  /** Collapsed picker sections, kind "emoji" or "sticker". */
  collapsed: (kind: 'emoji' | 'sticker') => `qn.collapsed.${kind}`,
  /** My trivia pick on a game card. */
  trivia: (messageId: string) => `qn.trivia.${messageId}`,
  /** My "never have I ever" answer on a game card. */
  nhie: (messageId: string) => `qn.nhie.${messageId}`,
} as const;
