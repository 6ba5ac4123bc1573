// The text box under a chat: the channel's draft, autocomplete for mentions,
// channels and emoji, files, the reply bar, and sending through the message
// cache. Mounted once per channel (keyed by its id), so each channel starts
// from its own draft and token memory.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
} from 'react';
import { resetTypingThrottle, signalTyping } from '../actions/messages';
import { loadMembers } from '../actions/spaces';
import { errorText } from '../api/errors';
import { emojiData, loadEmojiData, searchEmoji } from '../emoji/emojiData';
import { recordEmojiUse } from '../emoji/recent';
import { expressionStore } from '../expressions/expressionStore';
import { emojiImageUrl, searchCustomEmoji } from '../expressions/packs';
import { requireFeature } from '../features/registry';
import { isolatedName } from '../format/format';
import { useSlot } from '../frame/slots';
import { parseCustomEmoji } from '../markdown/markdown';
import { channelOf, useMessages, type ChannelMessages } from '../messages';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { FOCUS_COMPOSER_EVENT } from '../overlays/focus';
import { toast } from '../overlays/toast';
import { Permissions, useChannelPermission } from '../perm';
import { settingsStore } from '../settings/settingsStore';
import { appStore } from '../stores/appStore';
import { isGlobalPack, limits } from '../stores/constants';
import type { Channel, Id, Message } from '../stores/records';
import { displayNameOf, groupName } from '../stores/selectors';
import { Avatar, IconButton } from '../ui';
import {
  applyPick,
  autocompleteTrigger,
  composerSuggestions,
  memoryKey,
  type Suggestion,
  type Trigger,
  type UserCandidate,
} from './autocomplete';
import { encodeForChannel, mentionCandidates, type TokenMemory } from './codec';
import { commandRows, composerCommands, type ComposerCommand } from './commands';
import css from './composer.module.css';
import { getDraft, setDraft } from './drafts';
import { mustMeasure, type BoxHeight } from './autosize';
import { addFiles, oversizedFiles, pastedFiles, tooLargeText } from './files';
import { composerKeyAction, wrapSelection } from './keys';
import { replyDeleted } from './reply';
import { planSend, sentLengthOf, tooLongText } from './send';
import { FileTile } from './FileTile';
import { opensPlace } from '../frame/lazyPlace';

const COUNTER_FROM = 300;
const BLUR_CLOSE_MS = 100;
const EMPTY_WINDOW: ChannelMessages = { messages: [], hasMoreBefore: true, hasMoreAfter: false, loading: null, error: null };

export const NO_SEND_TEXT = "You don't have permission to send messages in this channel.";

function placeholderOf(channel: Channel): string {
  const state = appStore.getState();
  let name: string;
  if (channel.spaceId) name = `#${channel.name ?? ''}`;
  else if (channel.type === 'group_dm') name = groupName(state, channel);
  else {
    const other = (channel.recipientIds ?? []).find((id) => id !== state.me?.id);
    name = displayNameOf(other ? state.users[other] : null);
  }
  // A name followed by more words is isolated: an override in it must not reverse them.
  return channel.e2e ? `Message ${isolatedName(name)} (encrypted)` : `Message ${name}`;
}

function isPlainMessage(m: Message): boolean {
  return !m.poll && !m.coin && !m.call;
}

export function Composer({ channelId }: { channelId: Id }) {
  const channel = appStore((s) => s.channels[channelId]);
  const canSend = useChannelPermission(channelId, Permissions.SEND_MESSAGES);
  if (!channel) return null;
  if (!canSend) {
    return (
      <div className={css.composer}>
        <div className={css.box}>
          <textarea className={css.input} disabled rows={1} value="" placeholder={NO_SEND_TEXT} aria-label={NO_SEND_TEXT} />
        </div>
      </div>
    );
  }
  return <ComposerBox channel={channel} />;
}

function ComposerBox({ channel }: { channel: Channel }) {
  const channelId = channel.id;
  const canAttach = useChannelPermission(channelId, Permissions.ATTACH_FILES);
  const canEveryone = useChannelPermission(channelId, Permissions.MENTION_EVERYONE);
  const [text, setText] = useState(() => getDraft(channelId));
  const [files, setFiles] = useState<File[]>([]);
  const [trigger, setTrigger] = useState<Trigger | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [commandHighlight, setCommandHighlight] = useState(0);
  const [dismissedCommand, setDismissedCommand] = useState<string | null>(null);
  const [pickerAnchor, setPickerAnchor] = useState<DOMRect | null>(null);
  const [emojiVersion, setEmojiVersion] = useState(0);
  const tokens = useRef<TokenMemory>(new Map());
  const box = useRef<HTMLTextAreaElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const caretAfter = useRef<{ start: number; end: number } | null>(null);

  const EmojiPicker = useSlot('EmojiPicker');
  const commands = composerCommands((s) => s.list);
  const me = appStore((s) => s.me);
  // Only what the reply bar needs is read from the channel's window, not the
  // window itself: the composer then does not render again for every page the
  // timeline loads, and keeps no earlier window (a detached one of 600
  // messages, say) alive in what its last render left behind.
  const replyId = layoutStore((s) => s.replyTo[channelId] ?? null);
  const replyPing = settingsStore((s) => s.replyPing);
  const replied = useMessages((s) =>
    replyId ? (s.byChannel[channelId] ?? EMPTY_WINDOW).messages.find((m) => m.id === replyId) : undefined,
  );
  const repliedAuthor = appStore((s) => (replied ? s.users[replied.authorId] : undefined));
  const repliedMember = appStore((s) =>
    replied && channel.spaceId ? s.members[channel.spaceId]?.byUser[replied.authorId] : undefined,
  );

  // A reply whose message was deleted is cancelled; one that only left the window waits.
  const seenReply = useRef<Id | null>(null);
  const replyGone = useMessages(
    (s) => replyId !== null && replyDeleted(replyId, seenReply.current === replyId, s.byChannel[channelId] ?? EMPTY_WINDOW),
  );
  useEffect(() => {
    if (!replyId) {
      seenReply.current = null;
      return;
    }
    if (replied) seenReply.current = replyId;
    else if (replyGone) layoutActions.setReplyTo(channelId, null);
  }, [replyId, replied, replyGone, channelId]);

  useEffect(() => {
    if (replyId) box.current?.focus();
  }, [replyId]);

  // Who can be mentioned: the Space's members, loaded once per Space.
  const members = appStore((s) => (channel.spaceId ? s.members[channel.spaceId] : undefined));
  useEffect(() => {
    if (channel.spaceId) void loadMembers(channel.spaceId);
  }, [channel.spaceId]);

  // The text as it will be sent: counted and checked against the limit.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- members: the candidates the encoder reads from the store
  const encode = useCallback((t: string) => encodeForChannel(t, channel, tokens.current), [channel, members]);
  const sentLength = useMemo(() => sentLengthOf(text, encode), [encode, text, emojiVersion]); // eslint-disable-line react-hooks/exhaustive-deps -- emojiVersion: shortcodes resolve once the data loads
  const left = limits.messageMax - sentLength;

  // Suggestions for the trigger under the caret.
  const suggestions = useMemo<Suggestion[]>(() => {
    if (!trigger) return [];
    const state = appStore.getState();
    const candidates = mentionCandidates(state, channel);
    const users: UserCandidate[] = candidates.users.map((u) => ({
      ...u,
      displayName: displayNameOf(state.users[u.id], channel.spaceId ? state.members[channel.spaceId]?.byUser[u.id] : null),
    }));
    const { bySpace } = expressionStore.getState();
    return composerSuggestions(trigger, {
      users,
      channels: candidates.channels,
      everyone: !!channel.spaceId && canEveryone,
      customEmoji: (q, limit) => searchCustomEmoji(q, bySpace, state.spaceOrder, channel.spaceId ?? null, limit),
      packHint: (packId) => (isGlobalPack(packId) || bySpace[packId]?.pack ? undefined : state.spaces[packId]?.name),
      emojiImage: emojiImageUrl,
      unicodeEmoji: (q, limit) => (emojiData() ? searchEmoji(q, limit) : []),
    });
  }, [trigger, channel, canEveryone, emojiVersion, members]); // eslint-disable-line react-hooks/exhaustive-deps -- emojiVersion, members: rows of what arrived

  useEffect(() => {
    if (trigger?.kind !== 'emoji' || emojiData()) return;
    let live = true;
    loadEmojiData().then(
      () => live && setEmojiVersion((v) => v + 1),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [trigger]);

  const rows = dismissedCommand === text ? null : commandRows(text, commands);
  const suggestionsShown = !rows && suggestions.length > 0;

  // Where the trigger was last looked for: a select event without a caret move
  // (the browser reports some late) must not reopen suggestions closed by Escape.
  const lookedAt = useRef<{ value: string; caret: number } | null>(null);
  const recompute = useCallback((value: string, caret: number) => {
    if (lookedAt.current?.value === value && lookedAt.current.caret === caret) return;
    lookedAt.current = { value, caret };
    const next = autocompleteTrigger(value, caret);
    // The same trigger keeps its object, so the rows are not searched again.
    setTrigger((current) =>
      current && next && current.kind === next.kind && current.query === next.query && current.start === next.start
        ? current
        : next,
    );
    setHighlight(0);
  }, []);

  // The box keeps its own value (uncontrolled): a controlled textarea has
  // React rewrite its default value, the whole text as a DOM text node, on
  // every key. `inBox` is the text the box holds; the layout effect writes
  // `text` into it only when the component changed the text itself.
  const inBox = useRef(text);
  const initialText = useRef(text).current;

  const change = useCallback(
    (value: string, caret: number) => {
      setText(value);
      setDraft(channelId, value);
      recompute(value, caret);
      if (value.trim()) {
        try {
          signalTyping(channelId);
        } catch {
          // No gateway yet: typing is not announced.
        }
      }
    },
    [channelId, recompute],
  );

  // Autosize: the content's height, at most 40 % of the window. The box is
  // measured from scratch only when its text got shorter and no longer
  // overflows: each reset costs a second layout of the whole text per key.
  // A box at its tallest is not measured while its content surely fills it.
  const boxHeight = useRef<BoxHeight>({ length: text.length, shown: null, content: null });
  const lineHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (inBox.current !== text) {
      el.value = text;
      inBox.current = text;
    }
    const max = Math.round(0.4 * window.innerHeight);
    const state = boxHeight.current;
    const shrank = text.length < state.length;
    // An empty box never sized keeps its one-line height: nothing to measure,
    // so opening a channel without a draft forces no layout here.
    const untouched = text === '' && state.shown === null;
    // The line height matters only to a box at its tallest.
    if (state.shown === max) lineHeight.current ??= parseFloat(getComputedStyle(el).lineHeight);
    if (!untouched && mustMeasure(state, text.length, max, lineHeight.current ?? NaN)) {
      const fit = (height: number) => {
        state.shown = Math.min(height, max);
        el.style.height = `${state.shown}px`;
      };
      let content = el.scrollHeight;
      if (content > el.clientHeight) fit(content);
      else if (shrank) {
        el.style.height = 'auto';
        content = el.scrollHeight;
        fit(content);
      }
      state.content = content;
    }
    if (caretAfter.current) {
      el.setSelectionRange(caretAfter.current.start, caretAfter.current.end);
      caretAfter.current = null;
    }
  }, [text]);

  const clear = useCallback(() => {
    setText('');
    setDraft(channelId, '');
    setTrigger(null);
    tokens.current = new Map();
    resetTypingThrottle();
  }, [channelId]);

  const add = useCallback(
    (incoming: readonly File[]) => {
      if (!incoming.length) return;
      setFiles((current) => {
        const result = addFiles(current, incoming, { canAttach, sealed: !!channel.e2e });
        for (const error of result.errors) toast.error(error);
        return result.files;
      });
      box.current?.focus();
    },
    [canAttach, channel.e2e],
  );

  const runCommand = useCallback(
    (command: ComposerCommand, args: string) => {
      if (command.needsArgs && !args) {
        const filled = `/${command.name} `;
        setText(filled);
        setDraft(channelId, filled);
        setDismissedCommand(filled);
        return;
      }
      clear();
      try {
        void Promise.resolve(command.run(channel, args)).catch((err: unknown) => toast.error(errorText(err)));
      } catch (err) {
        toast.error(errorText(err));
      }
    },
    [channel, channelId, clear],
  );

  const send = useCallback(() => {
    const plan = planSend(text, files.length, encode, commands);
    if (plan.kind === 'nothing') return;
    if (plan.kind === 'command') return runCommand(plan.command, plan.args);
    if (plan.kind === 'tooLong') return toast.error(tooLongText());
    // Encryption may have been turned on after a file was attached: sealed, it
    // can pass the limit. It leaves the message; the text and the rest stay.
    const tooLarge = oversizedFiles(files, !!channel.e2e);
    if (tooLarge.length) {
      toast.error(tooLargeText(tooLarge[0].name, !!channel.e2e));
      setFiles((list) => list.filter((f) => !tooLarge.includes(f)));
      return;
    }
    try {
      requireFeature('messages').sendMessage(channelId, plan.content, files, replied ? replied.id : null, [], replyPing);
    } catch (err) {
      toast.error(errorText(err));
      return;
    }
    clear();
    setFiles([]);
    if (replyId) layoutActions.setReplyTo(channelId, null);
  }, [text, files, encode, commands, runCommand, channelId, channel.e2e, replied, replyPing, clear, replyId]);

  const pick = useCallback(
    (row: Suggestion) => {
      const el = box.current;
      if (!trigger || !el) return;
      if (trigger.kind === 'emoji') recordEmojiUse(row.token ?? row.insert);
      if (row.token) tokens.current.set(memoryKey(row.insert), row.token);
      const next = applyPick(text, trigger, el.selectionStart, row.insert);
      caretAfter.current = { start: next.caret, end: next.caret };
      setText(next.text);
      setDraft(channelId, next.text);
      setTrigger(null);
    },
    [trigger, text, channelId],
  );

  const insertAtSelection = useCallback(
    (value: string) => {
      const el = box.current;
      const start = el?.selectionStart ?? text.length;
      const end = el?.selectionEnd ?? text.length;
      const custom = parseCustomEmoji(value);
      let insert = value;
      if (custom) {
        insert = `:${custom.name}:`;
        tokens.current.set(memoryKey(insert), value);
      }
      const next = text.slice(0, start) + insert + text.slice(end);
      caretAfter.current = { start: start + insert.length, end: start + insert.length };
      setText(next);
      setDraft(channelId, next);
      el?.focus();
    },
    [text, channelId],
  );

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKeyAction(
      { commandsShown: !!rows, suggestionsShown, replying: !!replied, empty: !text && !files.length },
      { key: e.key, shift: e.shiftKey, mod: e.ctrlKey || e.metaKey, alt: e.altKey, composing: e.nativeEvent.isComposing },
    );
    if (!action) return;
    e.preventDefault();
    switch (action.do) {
      case 'commandMove':
        if (rows) setCommandHighlight((i) => (Math.min(i, rows.length - 1) + action.by + rows.length) % rows.length);
        return;
      case 'commandPick':
        if (rows) runCommand(rows[Math.min(commandHighlight, rows.length - 1)], '');
        return;
      case 'commandHide':
        e.stopPropagation();
        setDismissedCommand(text);
        return;
      case 'suggestionMove':
        setHighlight((i) => (i + action.by + suggestions.length) % suggestions.length);
        return;
      case 'suggestionPick':
        pick(suggestions[highlight] ?? suggestions[0]);
        return;
      case 'suggestionsClose':
        e.stopPropagation();
        setTrigger(null);
        return;
      case 'send':
        send();
        return;
      case 'cancelReply':
        e.stopPropagation();
        layoutActions.setReplyTo(channelId, null);
        return;
      case 'editLast': {
        const mine = [...channelOf(channelId).messages].reverse().find((m) => m.authorId === me?.id && isPlainMessage(m));
        if (mine) layoutActions.setEditing({ channelId, messageId: mine.id });
        return;
      }
      case 'wrap': {
        const el = e.currentTarget;
        const next = wrapSelection(text, el.selectionStart, el.selectionEnd, action.marker);
        caretAfter.current = { start: next.start, end: next.end };
        change(next.text, next.end);
        return;
      }
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = Array.from(e.clipboardData?.files ?? []);
    if (!pasted.length) return;
    e.preventDefault();
    add(pastedFiles(pasted, new Date()));
  };

  useEffect(() => {
    const onFiles = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (Array.isArray(detail)) add(detail.filter((f): f is File => f instanceof File));
    };
    const onFocus = () => box.current?.focus();
    document.addEventListener('qn:add-files', onFiles);
    document.addEventListener(FOCUS_COMPOSER_EVENT, onFocus);
    return () => {
      document.removeEventListener('qn:add-files', onFiles);
      document.removeEventListener(FOCUS_COMPOSER_EVENT, onFocus);
    };
  }, [add]);

  useEffect(() => () => clearTimeout(blurTimer.current), []);

  const pickRow = useStableHandler(pick);
  const removeFile = useCallback((file: File) => setFiles((list) => list.filter((x) => x !== file)), []);
  const openPicker = useCallback((anchor: DOMRect) => setPickerAnchor(anchor), []);
  const sendFromButton = useStableHandler(() => {
    send();
    box.current?.focus();
  });

  const blank = !text.trim();
  const repliedName = replied ? displayNameOf(repliedAuthor, repliedMember) : '';

  return (
    <div className={css.composer} data-composer="">
      {rows ? (
        <div className={css.list} role="listbox" aria-label="Commands">
          <div className={css.listHeader}>Commands</div>
          {rows.map((c, i) => (
            <div
              key={c.name}
              role="option"
              aria-selected={i === Math.min(commandHighlight, rows.length - 1)}
              className={css.row}
              onPointerEnter={() => setCommandHighlight(i)}
              onPointerDown={(e) => {
                e.preventDefault();
                runCommand(c, '');
              }}
            >
              <span className={css.rowIcon}>{c.icon}</span>
              <span className={css.rowLabel}>/{c.name}</span>
              <span className={css.rowHint}>{c.hint}</span>
            </div>
          ))}
        </div>
      ) : suggestionsShown && trigger ? (
        <SuggestionList trigger={trigger} rows={suggestions} highlight={highlight} onHover={setHighlight} onPick={pickRow} />
      ) : null}
      {replied && (
        <div className={css.replyBar}>
          <span className={css.replyText}>
            Replying to <strong>{repliedName}</strong>
          </span>
          {replied.authorId !== me?.id && (
            <button
              type="button"
              className={css.ping}
              aria-pressed={replyPing}
              data-tip={replyPing ? `${repliedName} will be notified` : "They won't be notified"}
              onClick={() => settingsStore.getState().set('replyPing', !replyPing)}
            >
              @ {replyPing ? 'ON' : 'OFF'}
            </button>
          )}
          <IconButton size="sm" label="Cancel reply" onClick={() => layoutActions.setReplyTo(channelId, null)}>
            ×
          </IconButton>
        </div>
      )}
      {files.length > 0 && <FileTiles files={files} onRemove={removeFile} />}
      <div className={css.box}>
        {canAttach && <AttachButton onFiles={add} />}
        <textarea
          ref={box}
          className={css.input}
          rows={1}
          spellCheck
          defaultValue={initialText}
          placeholder={placeholderOf(channel)}
          aria-label={placeholderOf(channel)}
          onChange={(e) => {
            const value = e.target.value;
            inBox.current = value;
            change(value, e.target.selectionStart);
          }}
          onSelect={(e) => recompute(e.currentTarget.value, e.currentTarget.selectionStart)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onFocus={() => clearTimeout(blurTimer.current)}
          onBlur={() => {
            blurTimer.current = setTimeout(() => setTrigger(null), BLUR_CLOSE_MS);
          }}
        />
        {left < COUNTER_FROM && (
          <span className={left < 0 ? `${css.counter} ${css.over}` : css.counter} aria-live="polite">
            {left}
          </span>
        )}
        <BoxButtons
          pickerOpen={!!pickerAnchor}
          canSend={!blank || files.length > 0}
          onEmoji={openPicker}
          onSend={sendFromButton}
        />
      </div>
      {pickerAnchor && EmojiPicker && (
        <EmojiPicker
          anchor={pickerAnchor}
          spaceId={channel.spaceId ?? null}
          onPick={(emoji) => insertAtSelection(emoji)}
          onClose={() => {
            setPickerAnchor(null);
            box.current?.focus();
          }}
        />
      )}
    </div>
  );
}

/** A function of stable identity that calls the latest `fn`, so memoized children keep their props. */
function useStableHandler<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  latest.current = fn;
  return useCallback((...args: A) => latest.current(...args), []);
}

// The parts around the text box are memoized: typing renders the box on every
// key, and these change only when their own props do.

const SuggestionList = memo(function SuggestionList({
  trigger,
  rows,
  highlight,
  onHover,
  onPick,
}: {
  trigger: Trigger;
  rows: Suggestion[];
  highlight: number;
  onHover: (index: number) => void;
  onPick: (row: Suggestion) => void;
}) {
  return (
    <div className={css.list} role="listbox" aria-label="Suggestions">
      <div className={css.listHeader}>
        {trigger.kind === 'user' ? 'Members' : trigger.kind === 'channel' ? 'Channels' : `Emoji matching :${trigger.query}`}
      </div>
      {rows.map((row, i) => (
        <div
          key={row.key}
          role="option"
          aria-selected={i === highlight}
          className={css.row}
          onPointerEnter={() => onHover(i)}
          onPointerDown={(e) => {
            e.preventDefault();
            onPick(row);
          }}
        >
          <SuggestionIcon icon={row.icon} name={row.label} />
          <span className={css.rowLabel}>{row.label}</span>
          {row.hint && <span className={css.rowHint}>{row.hint}</span>}
        </div>
      ))}
    </div>
  );
});

const FileTiles = memo(function FileTiles({ files, onRemove }: { files: File[]; onRemove: (file: File) => void }) {
  return (
    <div className={css.tiles}>
      {files.map((f, i) => (
        <FileTile key={`${i}:${f.name}:${f.size}`} file={f} onRemove={() => onRemove(f)} />
      ))}
    </div>
  );
});

const AttachButton = memo(function AttachButton({ onFiles }: { onFiles: (files: File[]) => void }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <IconButton label="Attach files" onClick={() => input.current?.click()}>
        +
      </IconButton>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        onChange={(e: ChangeEvent<HTMLInputElement>) => {
          onFiles(Array.from(e.target.files ?? []));
          e.target.value = '';
        }}
      />
    </>
  );
});

const BoxButtons = memo(function BoxButtons({
  pickerOpen,
  canSend,
  onEmoji,
  onSend,
}: {
  pickerOpen: boolean;
  canSend: boolean;
  onEmoji: (anchor: DOMRect) => void;
  onSend: () => void;
}) {
  return (
    <>
      <IconButton
        label="Emoji"
        onClick={(e) => onEmoji(e.currentTarget.getBoundingClientRect())}
        aria-expanded={pickerOpen}
        {...opensPlace('EmojiPicker')}
      >
        ☺
      </IconButton>
      <IconButton label="Send message" data-tip="Send (Enter)" disabled={!canSend} onClick={onSend}>
        ➤
      </IconButton>
    </>
  );
});

function SuggestionIcon({ icon, name }: { icon: Suggestion['icon']; name: string }) {
  const user = appStore((s) => (icon.kind === 'avatar' ? s.users[icon.userId] : undefined));
  switch (icon.kind) {
    case 'avatar':
      return <Avatar name={name} url={user?.avatarUrl} color={user?.avatarColor} size={20} />;
    case 'image':
      return <img className={css.rowImage} src={icon.url} alt="" width={20} height={20} />;
    case 'glyph':
      return <span className={css.rowIcon}>{icon.emoji}</span>;
    default:
      return <span className={css.rowIcon}>{icon.text}</span>;
  }
}

export default Composer;
