// What each page feature offers the rest of the page through the registry:
// the realtime handlers the dispatch table and the session call, and the
// actions other modules ask of it. A feature registers all of it as one
// object (see registry.ts).
//
// Types only: any module can name these without importing a feature.
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { OutgoingFrame } from '../gateway/protocol';
import type { ModalRequest, View } from '../navigation/types';
import type { Call, Channel, ExpressionPack, Id, Message, User, VoiceState } from '../stores/records';

/** What the user looks at; kept by the navigation store. */
export interface NavigationFeature {
  getView(): View;
  go(view: View): void;
  openChannel(spaceId: Id, channelId: Id | null): void;
  setModal(request: ModalRequest | null): void;
  /** The view saved at the last session, restored at boot. */
  getLastView(): View | null;
  /** Close any open dialog (and popout) at sign-out. */
  closeDialogs(): void;
}

/** The one gateway connection, as the REST actions use it (typing signals). */
export interface GatewayFeature {
  /** Writes the frame when connected; false when it was dropped. */
  send(frame: Extract<OutgoingFrame, { op: 'typing' }>): boolean;
}

/** The message cache and its outbox. */
export interface MessagesFeature {
  onCreated(message: Message): void;
  onUpdated(message: Message): void;
  onDeleted(channelId: Id, messageId: Id): void;
  /** A reaction change, from the server or made optimistically (nothing when the message is not cached). */
  onReaction(channelId: Id, messageId: Id, userId: Id, emoji: string, added: boolean): void;
  /** Forget every channel but `keepChannelId`, which is reloaded (null: keep none). */
  invalidateAll(keepChannelId: Id | null): void;
  /** No channels and no outbox entries. */
  clearAll(): void;
  restoreOutbox(): void;
  /** Told on every gateway state change; must not send by itself. */
  setOutboxConnected(connected: boolean): void;
  /** READY or RESUMED has been applied: queued messages may go out. */
  flushOutbox(): void;
  /** The cached message, if its channel's window holds it. */
  findMessage(channelId: Id, messageId: Id): Message | undefined;
  /** Queue and send a message; returns at once with the entry's nonce. */
  sendMessage(
    channelId: Id,
    content: string,
    files: readonly File[],
    replyToId: Id | null,
    stickers?: readonly { id: Id; name: string; url: string }[],
    replyPing?: boolean,
    options?: { voice?: { durationMs: number; waveform: string } },
  ): string;
  /** Unsent messages of the signed-in account ("Log out" asks before deleting them). */
  unsentCount(): number;
  /** A chosen "Log out": delete the signed-in account's unsent messages, also from storage. */
  deleteUnsent(): void;
  /** Developer overlay: messages held in every window, and outbox entries. */
  memoryCounts(): { messages: number; outbox: number };
}

/** Unsent composer text, per account and channel. */
export interface DraftsFeature {
  /** A chosen "Log out": delete the signed-in account's drafts, also from storage. */
  deleteSignedIn(): void;
}

export type NotifyLevel = 'all' | 'mentions' | 'none';

/** Notification rules: the dispatch table's entry points and the per-Space levels. */
export interface NotificationsFeature {
  onIncomingMessage(message: Message, channel: Channel): unknown;
  onFriendRequest(user: User): unknown;
  onIncomingCall(call: Call): unknown;
  onSquadPing(ping: unknown): unknown;
  onReminder(fired: unknown): unknown;
  spaceLevelOf(spaceId: Id): NotifyLevel;
  setSpaceLevel(spaceId: Id, level: NotifyLevel): void;
  /** READY's `serverTime`: message ages are measured on the server's clock. */
  setServerClock(serverTime: number): void;
  /** The settings screen's two tests: the three chimes, and a sample notification (and peek card). */
  testNotification(): void;
  sendTestNotification(): unknown;
  /** True when desktop notifications may show (always in the shell; in a browser, once permitted). */
  requestBrowserPermission(): Promise<boolean>;
}

export interface VoiceFeature {
  resetStates(states: VoiceState[]): void;
  getState(userId: Id): VoiceState | undefined;
  upsertState(state: VoiceState): void;
  removeState(userId: Id): void;
  /** My voice channel, or null. */
  myChannelId(): Id | null;
  /** `idle` when I am in no voice channel or call. */
  myStatus(): string;
  addViewerReport(report: unknown): void;
  addReaction(streamerId: Id, userId: Id, emoji: string): void;
  onOwnState(state: VoiceState | null): void;
  onOtherJoinedOrLeft(joined: boolean, userId?: Id): void;
  onServerUpdate(update: unknown): void;
  onGatewayReady(): void;
  /** READY or RESUMED has been applied: a rejoin waiting for the gateway goes on. */
  onGatewayBack(): void;
  /** Leave without the leave sound; may load the engine first. */
  leaveSilently(): unknown;
  /** Join a voice channel (may load the engine first). */
  join(channelId: Id): unknown;
  // Key operations (keybinds/runKeybindAction.ts); optional until the voice
  // engine provides them, and a key bound to a missing one does nothing.
  /** Push-to-talk held (true) or let go (false); false ends it in any input mode. */
  pushToTalk?(down: boolean): void;
  pushToMute?(down: boolean): void;
  toggleMute?(): unknown;
  toggleDeafen?(): unknown;
  toggleCamera?(): unknown;
  leave?(): unknown;
  /** Whether the engine is connected to a voice channel or call. */
  connected?(): boolean;
  /** My input mode: push-to-talk keys only act in `ptt`. */
  inputMode?(): 'ptt' | 'vad';
  /** Subscribes to changes of status and input mode; returns the unsubscribe function. */
  subscribeKeyState?(listener: () => void): () => void;
}

export interface SoundboardFeature {
  play(url: string, volume: number, userId: Id | undefined): void;
  showBubble(userId: Id, emoji: string | null | undefined): void;
  onPoke(poke: unknown): unknown;
}

export interface CallsFeature {
  reset(calls: Call[]): void;
  /** Whether the call of that channel rings me right now. */
  ringsMe(channelId: Id): boolean;
  apply(channelId: Id, call: Call | null, reason: unknown): void;
  /** READY or RESUMED has been applied: the call records are the server's again, and a call that still rings me rings. */
  onGatewayBack(): void;
  // Key operations (keybinds/runKeybindAction.ts); optional until direct calls provide them.
  /** Channels whose call rings me, newest first, leaving out `exceptChannelId`. */
  incomingCalls?(exceptChannelId: Id | null): Id[];
  acceptCall?(channelId: Id): unknown;
  declineIncomingCall?(channelId: Id): unknown;
}

/** One program's sound for a screen share, captured by the shell (web/src/appAudio). */
export interface AppAudioFeature {
  /** Programs that have sound now; empty outside the desktop shell. */
  listAudioApps(): Promise<{ pid: number; name: string; active: boolean }[]>;
  /**
   * Starts the capture; the stereo track its sound plays into. Rejects with the text to show;
   * `onEnded` gets the text to show when the capture later ends by itself (the sound server went away).
   */
  startAppAudio(
    source: { kind: 'pid'; pid: number } | { kind: 'app'; name: string } | { kind: 'system' },
    onEnded?: (reason: string) => void,
  ): Promise<MediaStreamTrack>;
  stopAppAudio(): void;
}

export interface ExpressionsFeature {
  reset(packs: ExpressionPack[]): void;
  loadSpacePack(spaceId: Id): unknown;
  dropSpacePack(spaceId: Id): void;
  upsert(pack: ExpressionPack): void;
}

/** Watch together and listen together: one shared session per voice channel. */
export interface SyncedSessionFeature {
  reset(sessions: unknown[], serverTime: number): void;
  apply(channelId: Id, session: unknown, serverTime: number): void;
}

export interface RemindersFeature {
  reset(reminders: unknown[], scheduled: unknown[], savedIds: Id[]): void;
  setReminders(reminders: unknown[]): void;
  /** Replace the scheduled list; returns nothing. */
  setScheduled(scheduled: unknown[]): void;
  setSaved(messageId: Id, saved: boolean): void;
}

export interface EncryptionFeature {
  init(): unknown;
  onKeysUpdated(userId: Id, keys: unknown[]): void;
  /**
   * The message cache is asking the server for a page of this channel: what
   * opening its sealed messages takes (the other person's keys, the
   * conversation key) can be looked up while the page is on its way.
   */
  pageRequested?(channelId: Id): void;
  /**
   * A page of messages the message cache fetched, before the cache holds it:
   * resolves to the page to keep. A rejection keeps the page as fetched.
   */
  transformPage?(channelId: Id, page: readonly Message[]): Promise<readonly Message[]>;
}

/** Image actions of the media module. */
export interface MediaFeature {
  copyImage(url: string): Promise<unknown>;
  openImageMenu(event: ReactMouseEvent, url: string): void;
}

/** A feature that only starts after READY or clears at sign-out. */
export type LifecycleOnly = Record<never, never>;

/**
 * Every feature by name, in the order their start and sign-out steps run
 * (see `featureNames`).
 */
export interface FeatureContracts {
  navigation: NavigationFeature;
  gateway: GatewayFeature;
  messages: MessagesFeature;
  drafts: DraftsFeature;
  /** The REST actions' read markers and typing throttle. */
  readMarkers: LifecycleOnly;
  notifications: NotificationsFeature;
  encryption: EncryptionFeature;
  voice: VoiceFeature;
  soundboard: SoundboardFeature;
  calls: CallsFeature;
  appAudio: AppAudioFeature;
  expressions: ExpressionsFeature;
  watch: SyncedSessionFeature;
  music: SyncedSessionFeature;
  reminders: RemindersFeature;
  media: MediaFeature;
  gameActivity: LifecycleOnly;
  autoAway: LifecycleOnly;
  updater: LifecycleOnly;
}

export type FeatureName = keyof FeatureContracts;

/** The life-cycle steps any feature may add to its contract. */
export interface FeatureLifecycle {
  /** Runs once per page after the first READY (at once when registered later); may import the feature lazily. */
  startAfterReady?(): unknown;
  /** Runs at sign-out: forget what this feature keeps for the signed-in user. May return a promise. */
  clearOnSignOut?(): unknown;
}

/** What a feature registers: its contract and its life-cycle steps, as one object. */
export type Feature<K extends FeatureName> = FeatureContracts[K] & FeatureLifecycle;
