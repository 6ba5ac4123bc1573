// The chat screen of one text channel or conversation: header, timeline,
// composer, typing line and the file drop zone.
import { Hash, Pin, Users } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type DragEvent, type RefObject } from 'react';
import { loadMembers } from '../actions/spaces';
import { useSlot } from '../frame/slots';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { catchFallenFocus } from '../overlays/focus';
import { elementBox, type Box } from '../overlays/zoom';
import { channelPermissionsFor } from '../perm/resolve';
import { appStore } from '../stores/appStore';
import type { Channel, Id } from '../stores/records';
import { dmRecipients, groupName, presenceOf } from '../stores/selectors';
import { IconButton } from '../ui/Button';
import { StatusDot } from '../ui/Indicators';
import { ChannelPermsContext } from './context';
import { MessageList } from './MessageList';
import { PinsPopover } from './PinsPopover';
import { useChatPlace } from './places';
import { ChannelGlyph } from './Rows';
import { TypingLine } from './TypingLine';
import css from './chat.module.css';

export const ADD_FILES_EVENT = 'qn:add-files';

/** "#general" for a Space channel, the conversation's title otherwise. */
export function useChannelTitle(channel: Channel | undefined): string {
  return appStore((s) => (!channel ? '' : channel.spaceId ? `#${channel.name}` : groupName(s, channel)));
}

function ChatHeader({ channel, title }: { channel: Channel; title: string }) {
  const other = appStore((s) => (channel.type === 'dm' ? dmRecipients(s, channel)[0] : undefined));
  const status = appStore((s) => (other ? presenceOf(s, other.id) : null));
  const memberListOpen = layoutStore((s) => s.memberListOpen);
  const [pins, setPins] = useState<Box | null>(null);
  const SearchBox = useChatPlace('SearchBox');
  const CallButtons = useChatPlace('CallButtons');
  const EncryptionButton = useChatPlace('EncryptionButton');
  const headerName = channel.spaceId ? channel.name : title;
  return (
    <header className={css.header}>
      <span className={css.headerIcon}>
        <ChannelGlyph channel={channel} size={20} />
      </span>
      <h1 className={css.headerTitle} data-tip={headerName ?? undefined} data-tip-side="bottom" data-tip-cut="">
        {headerName}
      </h1>
      {status && <StatusDot status={status} />}
      {channel.spaceId && channel.topic && (
        <>
          <span className={css.headerDivider} aria-hidden="true" />
          <span className={css.topic} data-tip={channel.topic}>
            {channel.topic}
          </span>
        </>
      )}
      <div className={css.headerActions}>
        {SearchBox && <SearchBox channelId={channel.id} />}
        {!channel.spaceId && CallButtons && <CallButtons channel={channel} />}
        {EncryptionButton && <EncryptionButton channel={channel} />}
        <IconButton label="Pinned messages" pressed={!!pins} onClick={(e) => setPins(elementBox(e.currentTarget))}>
          <Pin size={18} aria-hidden="true" />
        </IconButton>
        {channel.spaceId && (
          <IconButton
            label={memberListOpen ? 'Hide member list' : 'Show member list'}
            pressed={memberListOpen}
            onClick={() => layoutActions.setLayout({ memberListOpen: !memberListOpen })}
          >
            <Users size={18} aria-hidden="true" />
          </IconButton>
        )}
      </div>
      {pins && <PinsPopover channel={channel} anchor={pins} onClose={() => setPins(null)} />}
    </header>
  );
}

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

function ComposerPlace({ channelId }: { channelId: Id }) {
  const Composer = useSlot('Composer');
  return Composer ? <Composer channelId={channelId} /> : null;
}

// A chat left while the keyboard was inside it (a channel link in a message,
// a key binding) takes the focus away with its elements: the next chat's
// composer gets it, rather than the page, where Tab starts again from the top.
let focusLeftWithChat = false;

function useFocusCarriedToNextChat(section: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = section.current;
    return () => {
      if (el?.contains(document.activeElement)) focusLeftWithChat = true;
    };
  }, [section]);
  useEffect(() => {
    if (!focusLeftWithChat) return;
    focusLeftWithChat = false;
    catchFallenFocus();
  }, []);
}

export function ChatView({ channelId }: { channelId: Id }) {
  const channel = appStore((s) => s.channels[channelId]);
  const perms = appStore((s) => channelPermissionsFor(s, channelId));
  const title = useChannelTitle(channel);
  const spaceId = channel?.spaceId;
  const [dragging, setDragging] = useState(false);
  const depth = useRef(0);
  const CallPanel = useChatPlace('CallPanel');
  const EncryptionBanner = useChatPlace('EncryptionBanner');
  const ComposerGate = useChatPlace('EncryptedComposerGate');
  const section = useRef<HTMLElement>(null);
  useFocusCarriedToNextChat(section);

  useEffect(() => {
    if (spaceId && !appStore.getState().members[spaceId]?.loaded) void loadMembers(spaceId).catch(() => {});
  }, [spaceId]);

  if (!channel) return <div className={css.gone}>This channel doesn't exist anymore.</div>;

  const onDragEnter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth.current += 1;
    setDragging(true);
  };
  const onDragOver = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  };
  const onDragLeave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setDragging(false);
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth.current = 0;
    setDragging(false);
    const files = Array.from(e.dataTransfer.files);
    if (files.length) document.dispatchEvent(new CustomEvent(ADD_FILES_EVENT, { detail: files }));
  };

  return (
    <ChannelPermsContext.Provider value={perms}>
      <section
        ref={section}
        className={css.chat}
        aria-label={title}
        onDragEnter={onDragEnter}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDrop={onDrop}
      >
        <ChatHeader channel={channel} title={title} />
        {!channel.spaceId && CallPanel && <CallPanel channel={channel} />}
        {EncryptionBanner && <EncryptionBanner channel={channel} />}
        <div className={css.body}>
          <MessageList key={channelId} channel={channel} />
          {ComposerGate ? (
            <ComposerGate channel={channel}>
              <ComposerPlace key={channelId} channelId={channelId} />
            </ComposerGate>
          ) : (
            <ComposerPlace key={channelId} channelId={channelId} />
          )}
          <TypingLine channelId={channelId} />
        </div>
        {dragging && (
          <div className={css.dropZone} aria-live="polite">
            <div className={css.dropCard}>
              <Hash size={28} aria-hidden="true" />
              <strong>Upload to {title}</strong>
              <span>Drop files to attach them to your next message.</span>
            </div>
          </div>
        )}
      </section>
    </ChannelPermsContext.Provider>
  );
}
