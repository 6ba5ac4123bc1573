// One message of the timeline in the cozy or compact density: reply quote,
// author, time, text, special bodies, stickers, files, reactions, the hover
// toolbar, the context menu and the inline editor for my own messages.
import { Lock, MoreHorizontal, Pencil, Pin, Reply, SmilePlus, Trash2 } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent } from 'react';
import { flushSync } from 'react-dom';
import { setPinned } from '../actions/messages';
import { recentEmoji } from '../emoji/recent';
import { formatLongDateTime, formatTime, formatTimestamp } from '../format/format';
import { Markdown } from '../markdown/Markdown';
import { copyText } from '../native';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { closeMenuIfOpen, keyOfClick, openContextMenu, openMenuAt, openMenuId, useMenu, type MenuItems } from '../overlays/menu';
import { toast } from '../overlays/toast';
import { focusComposer } from '../overlays/focus';
import { elementBox, type Box } from '../overlays/zoom';
import { settingsStore } from '../settings/settingsStore';
import { appStore } from '../stores/appStore';
import type { Message } from '../stores/records';
import { displayNameOf } from '../stores/selectors';
import { Avatar } from '../ui/Avatar';
import { joinClasses } from '../ui/joinClasses';
import { AttachmentList, Stickers } from './Attachments';
import { useChannelPerms, useRoleColor } from './context';
import { EditedMarker } from './EditHistory';
import { askDelete } from './editing';
import { EmojiPickerAt } from './EmojiPickerAt';
import { InlineEditor } from './InlineEditor';
import { emojiLabel, isEmbedOnly, messageActions, shownReactions, type MessageActions } from './items';
import { useChatPlace, type ChatPlaceName } from './places';
import { Reactions } from './Reactions';
import { ReplyQuote } from './ReplyQuote';
import css from './message.module.css';
import { toggleReaction } from '../actions/messages';
import { opensPlace } from '../frame/lazyPlace';

export interface MessageItemProps {
  message: Message;
  grouped: boolean;
  highlighted: boolean;
}

// A row is drawn again whenever the list around it is (each older page the
// timeline takes redraws the rows in sight); a place whose message is the same
// object leaves its body alone then (an encrypted row's body looks its
// decrypted text up; a special body draws its parts).
const Place = memo(function Place({ name, message }: { name: Exclude<ChatPlaceName, 'CallMessageRow'>; message: Message }) {
  const Body = useChatPlace(name) as React.ComponentType<{ message: Message }> | undefined;
  return Body ? <Body message={message} /> : null;
});

// An encrypted row's lock: one element for every row, so a row drawn again
// leaves its icon as it is.
const headerLock = (
  <Lock size={12} className={css.headerIcon} aria-label="End-to-end encrypted" data-tip="End-to-end encrypted" />
);
const inlineLock = <Lock size={12} className={css.headerIcon} aria-label="End-to-end encrypted" />;

function menuItems(message: Message, text: string, can: MessageActions, openPicker: () => void): MenuItems {
  const { channelId, id } = message;
  return [
    can.react && { label: 'Add reaction', onSelect: openPicker },
    can.reply && {
      label: 'Reply',
      onSelect: () => {
        layoutActions.setReplyTo(channelId, id);
        focusComposer();
      },
    },
    can.edit && { label: 'Edit message', onSelect: () => layoutActions.setEditing({ channelId, messageId: id }) },
    can.pin && {
      label: message.pinned ? 'Unpin message' : 'Pin message',
      onSelect: () => void setPinned(channelId, id, !message.pinned),
    },
    text !== '' && { kind: 'separator' },
    text !== '' && {
      label: 'Copy text',
      onSelect: () => void copyText(text).then((ok) => ok && toast.success('Copied to clipboard')),
    },
    { kind: 'separator' },
    { label: 'Copy message ID', onSelect: () => void copyText(id) },
    can.delete && { kind: 'separator' },
    can.delete && { label: 'Delete message', danger: true, onSelect: () => askDelete(channelId, id) },
  ];
}

function MessageRow({ message, grouped, highlighted }: MessageItemProps) {
  const me = appStore((s) => s.me?.id ?? null);
  const author = appStore((s) => s.users[message.authorId]);
  const spaceId = appStore((s) => s.channels[message.channelId]?.spaceId ?? null);
  const perms = useChannelPerms();
  const editing = layoutStore((s) => s.editing?.channelId === message.channelId && s.editing.messageId === message.id);
  const replying = layoutStore((s) => s.replyTo[message.channelId] === message.id);
  const compact = settingsStore((s) => s.density === 'compact');
  const compactAvatars = settingsStore((s) => s.compactAvatars);
  const color = useRoleColor(spaceId, message.authorId);
  const [picker, setPicker] = useState<{ anchor: Box; side: 'top' | 'left' } | null>(null);
  // The hover toolbar is built the first time the row is pointed at or gets
  // focus inside: most rows never do, and its buttons and icons were most of
  // a row's elements, built again for every row a scroll or a switch mounts.
  // Its buttons follow the row's own in tab order, so a keyboard user tabbing
  // on from the author (or a grouped row itself) reaches them as before.
  // Built at once, not at the next task, so it shows in the same frame as the
  // row's hover background.
  // Built on mouseover, not mouseenter: a row that slides under a resting
  // pointer (a message arriving at the bottom) gets the engine's mouseover
  // with no mouseout from the row it left, and React's enter, made from that
  // pair, never comes; the row showed its hover background and no toolbar.
  const [toolsWanted, setToolsWanted] = useState(false);
  // A grouped row has no author or avatar to tab to: until its toolbar is
  // built, the row itself is the stop that builds it.
  const [rowStopGone, setRowStopGone] = useState(false);
  const wantTools = () =>
    flushSync(() => {
      setToolsWanted(true);
      setRowStopGone(true);
    });
  // Tabbed onto the row itself: the focus goes on into the toolbar just built,
  // and only then does the row stop being a tab stop (an element that stops
  // being focusable while it has the focus loses it, and the toolbar shows
  // only while the focus is inside the row).
  // Reached with Shift+Tab from below (the composer, a later row), the stop
  // is the toolbar's last button, as Tab forward reaches it after the row's
  // own: the toolbar did not exist to be tabbed to yet.
  const onFirstFocus = (e: FocusEvent<HTMLDivElement>) => {
    const row = e.currentTarget;
    const backwards = tabbedInFromBelow(row, e);
    if (e.target !== row && !backwards) return wantTools();
    flushSync(() => setToolsWanted(true));
    const buttons = row.querySelectorAll<HTMLElement>('[role="toolbar"] button');
    buttons[backwards ? buttons.length - 1 : 0]?.focus();
    setRowStopGone(true);
  };

  // A row that goes while the focus is inside it (its message deleted from its
  // own toolbar, or scrolled away) hands the keyboard to the composer instead
  // of dropping it on the page, where Tab would start again from the top.
  // A menu opened from the row (its context menu, "More actions") acts on its
  // message and goes with it, as the emoji picker drawn inside the row does:
  // no item is chosen for a message another session deleted meanwhile.
  const rowRef = useRef<HTMLDivElement>(null);
  const menuId = useRef<number | null>(null);
  useLayoutEffect(() => {
    const row = rowRef.current;
    return () => {
      if (row?.contains(document.activeElement)) focusComposer();
      closeMenuIfOpen(menuId.current);
    };
  }, []);

  const encrypted = message.e2e !== null;
  const text = encrypted ? '' : message.content;
  const can = messageActions(message, me, perms, false);
  const name = displayNameOf(author);
  const mentioned = me !== null && message.mentions.includes(me);
  const showText = !editing && text.trim() !== '' && !isEmbedOnly(message, text);
  const reactions = shownReactions(message.reactions);

  const pickerAtRow = (row: Element) => {
    const r = elementBox(row);
    const left = r.right - 60 - 40;
    setPicker({ anchor: { left, top: r.top, right: left + 40, bottom: r.top + 30, width: 40, height: 30 }, side: 'left' });
  };
  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    if (editing) return;
    const row = e.currentTarget;
    openContextMenu(
      e,
      menuItems(message, text, can, () => pickerAtRow(row)),
    );
    menuId.current = openMenuId();
  };

  const avatar = (size: number) => <Avatar name={name} url={author?.avatarUrl} color={author?.avatarColor} size={size} />;
  const openProfile = (e: MouseEvent<HTMLElement>) => author && layoutActions.openPopout(author.id, e.currentTarget, spaceId);
  const time = (
    <time className={css.time} dateTime={message.createdAt} data-tip={formatLongDateTime(message.createdAt)}>
      {compact || grouped ? formatTime(message.createdAt) : formatTimestamp(message.createdAt)}
    </time>
  );
  const nameButton = (
    <button type="button" className={css.author} style={color ? { color } : undefined} onClick={openProfile}>
      {name}
    </button>
  );

  return (
    <div
      ref={rowRef}
      className={joinClasses(
        css.row,
        compact ? css.compact : css.cozy,
        grouped ? css.grouped : css.first,
        mentioned && css.mentioned,
        highlighted && css.highlighted,
        (editing || replying || picker) && css.active,
      )}
      data-message-id={message.id}
      data-highlighted={highlighted || undefined}
      onContextMenu={onContextMenu}
      onMouseOver={toolsWanted ? undefined : wantTools}
      onFocus={toolsWanted ? undefined : onFirstFocus}
      tabIndex={grouped && !rowStopGone ? 0 : undefined}
    >
      {message.reference && <ReplyQuote channelId={message.channelId} reference={message.reference} />}
      <div className={css.gutter}>
        {compact || grouped ? (
          <span className={joinClasses(grouped && css.hoverTime)}>{time}</span>
        ) : (
          <button type="button" className={css.avatarButton} aria-label={`${name}'s profile`} onClick={openProfile}>
            {avatar(36)}
          </button>
        )}
      </div>
      <div className={css.body}>
        {!grouped && !compact && (
          <div className={css.header}>
            {nameButton}
            {time}
            {message.pinned && <Pin size={12} className={css.headerIcon} aria-label="Pinned" data-tip="Pinned" />}
            {encrypted && headerLock}
          </div>
        )}
        <div className={css.content}>
          {compact && !grouped && (
            <span className={css.inlineAuthor}>
              {compactAvatars && avatar(18)}
              {nameButton}
              {encrypted && inlineLock}
              <span className={css.colon} aria-hidden="true">
                :
              </span>{' '}
            </span>
          )}
          {editing ? (
            <InlineEditor message={message} text={text} />
          ) : encrypted ? (
            <Place name="EncryptedBody" message={message} />
          ) : (
            showText && (
              <>
                <Markdown content={text} className={css.text} />
                {message.editedAt && <EditedMarker message={message} />}
              </>
            )
          )}
        </div>
        {message.voice && <Place name="VoiceMessage" message={message} />}
        {message.game && <Place name="GameCard" message={message} />}
        {message.poll && <Place name="Poll" message={message} />}
        {message.coin && <Place name="CoinFlip" message={message} />}
        {!editing && message.embeds.length > 0 && <Place name="Embeds" message={message} />}
        {message.stickers.length > 0 && <Stickers stickers={message.stickers} />}
        {!message.voice && !encrypted && message.attachments.length > 0 && <AttachmentList attachments={message.attachments} />}
        {reactions.length > 0 && <Reactions message={message} reactions={reactions} canReact={can.react} spaceId={spaceId} />}
      </div>
      {toolsWanted && !editing && (
        <Toolbar
          message={message}
          text={text}
          can={can}
          pickerOpen={picker !== null}
          onPicker={(anchor) => setPicker({ anchor, side: 'top' })}
          onMenu={(id) => (menuId.current = id)}
        />
      )}
      {picker && (
        <EmojiPickerAt
          anchor={picker.anchor}
          side={picker.side}
          spaceId={spaceId}
          onPick={(emoji) => void toggleReaction(message.channelId, message.id, emoji)}
          onClose={() => setPicker(null)}
        />
      )}
    </div>
  );
}

/** The focus came into `row` by the keyboard from an element after it. */
function tabbedInFromBelow(row: HTMLElement, e: FocusEvent<HTMLDivElement>): boolean {
  const from = e.relatedTarget;
  if (!(from instanceof Node) || row.contains(from)) return false;
  if (!(row.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING)) return false;
  return e.target instanceof Element && e.target.matches(':focus-visible');
}

/**
 * True while `open`, and still through the commit that closes it: a menu or
 * picker gives the focus back to the button it was opened from in that
 * commit, and the toolbar (shown only while the row holds the focus or the
 * pointer) must still be there to take it.
 */
function useShownThroughClose(open: boolean): boolean {
  const [shown, setShown] = useState(open);
  if (open && !shown) setShown(true);
  useEffect(() => {
    if (!open) setShown(false);
  }, [open]);
  return open || shown;
}

function Toolbar({
  message,
  text,
  can,
  pickerOpen,
  onPicker,
  onMenu,
}: {
  message: Message;
  text: string;
  can: MessageActions;
  pickerOpen: boolean;
  onPicker: (anchor: Box) => void;
  /** Told the id of the menu "More actions" opened. */
  onMenu: (id: number | null) => void;
}) {
  const { channelId, id } = message;
  const [menuId, setMenuId] = useState<number | null>(null);
  const menuOpen = useMenu((s) => menuId !== null && s.open?.id === menuId);
  const held = useShownThroughClose(menuOpen || pickerOpen);
  return (
    <div className={joinClasses(css.toolbar, held && css.toolbarHeld)} role="toolbar" aria-label="Message actions">
      {can.react &&
        recentEmoji()
          .slice(0, 3)
          .map((emoji) => (
            <button
              key={emoji}
              type="button"
              className={css.tool}
              aria-label={`React ${emojiLabel(emoji)}`}
              data-tip={`React ${emojiLabel(emoji)}`}
              onClick={() => void toggleReaction(channelId, id, emoji)}
            >
              {emoji}
            </button>
          ))}
      {can.react && (
        <ToolButton label="Add reaction" onClick={(e) => onPicker(elementBox(e.currentTarget))} {...opensPlace('EmojiPicker')}>
          <SmilePlus size={16} />
        </ToolButton>
      )}
      {can.reply && (
        <ToolButton
          label="Reply"
          onClick={() => {
            layoutActions.setReplyTo(channelId, id);
            focusComposer();
          }}
        >
          <Reply size={16} />
        </ToolButton>
      )}
      {can.edit && (
        <ToolButton label="Edit" onClick={() => layoutActions.setEditing({ channelId, messageId: id })}>
          <Pencil size={16} />
        </ToolButton>
      )}
      {can.delete && (
        <ToolButton label="Delete (Shift to skip confirm)" danger onClick={(e) => askDelete(channelId, id, e.shiftKey)}>
          <Trash2 size={16} />
        </ToolButton>
      )}
      <ToolButton
        label="More actions"
        onClick={(e) => {
          const button = e.currentTarget;
          const row = button.closest('[data-message-id]');
          openMenuAt(
            button,
            menuItems(message, text, can, () => row && onPicker(elementBox(button))),
            keyOfClick(e),
          );
          const opened = openMenuId();
          setMenuId(opened);
          onMenu(opened);
        }}
      >
        <MoreHorizontal size={16} />
      </ToolButton>
    </div>
  );
}

function ToolButton({
  label,
  danger,
  onClick,
  onPointerEnter,
  onFocus,
  children,
}: {
  label: string;
  danger?: boolean;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
  onPointerEnter?: () => void;
  onFocus?: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      className={joinClasses(css.tool, danger && css.toolDanger)}
      aria-label={label}
      data-tip={label}
      onClick={onClick}
      onPointerEnter={onPointerEnter}
      onFocus={onFocus}
    >
      {children}
    </button>
  );
}

/** Memoised on the message, its grouping and its highlight. */
export const MessageItem = memo(function MessageItem(props: MessageItemProps) {
  const CallRow = useChatPlace('CallMessageRow');
  if (props.message.call) return CallRow ? <CallRow message={props.message} grouped={props.grouped} /> : null;
  return <MessageRow {...props} />;
});
