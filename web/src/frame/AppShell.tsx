// The frame of the signed-in application: title bar, sidebar, main area,
// right-hand panel and the window-wide layers. Loaded lazily by the root once
// the session is signed in.
import {
  lazy,
  memo,
  Suspense,
  useCallback,
  useEffect,
  useRef,
  useSyncExternalStore,
  type ComponentType,
  type RefObject,
} from 'react';
import { shallow } from 'zustand/vanilla/shallow';
import { slowServerStore } from '../gateway';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { catchFallenFocus } from '../overlays/focus';
import {
  currentSpaceId,
  MEMBER_LIST_MAX,
  MEMBER_LIST_MIN,
  SEARCH_EXTRA,
  SIDEBAR_MAX,
  SIDEBAR_MIN,
  type View,
} from '../navigation/types';
import { settingsStore } from '../settings/settingsStore';
import { connectionStatus, retryOffer, statusLineOf } from '../splash/tips';
import { appStore } from '../stores/appStore';
import type { Channel } from '../stores/records';
import { TitleBar } from '../titlebar/TitleBar';
import { AccountButton } from '../sidebars/AccountButton';
import { ChannelSidebar } from '../sidebars/ChannelSidebar';
import { HomeSidebar } from '../sidebars/HomeSidebar';
import { SpaceTabs } from '../sidebars/SpaceTabs';
import { confirmLogOut } from './confirmations';
import { ConnectionPill, retryConnection, useReadyRefused } from './ConnectionPill';
import { JumpToButton } from './JumpToButton';
import { ModalHost } from './ModalHost';
import { PlaceBoundary } from './PlaceBoundary';
import { ResizeHandle } from './ResizeHandle';
import { useSlot, type FrameSlots, type SearchSlot } from './slots';
import { preloadAfterPaint, preloadWhenIdle } from './lazyPlace';
import { prepareDateFormatters } from '../format/format';
import { whenIdle } from '../ui/afterNextPaint';
import css from './frame.module.css';

// ---- what the body shows for a view (plain, so tests can table it) ----

export type MainContent =
  | { kind: 'friends'; tab: string }
  | { kind: 'chat'; channelId: string }
  | { kind: 'voice'; channelId: string }
  | { kind: 'noTextChannels' };

export type RightPanel =
  | { kind: 'none' }
  | { kind: 'search'; width: number; min: number; max: number }
  | { kind: 'members'; spaceId: string; width: number };

export function mainContentOf(view: View, channel: Channel | undefined): MainContent {
  if (view.kind === 'home') return { kind: 'friends', tab: view.tab };
  if (view.kind === 'dm') return { kind: 'chat', channelId: view.channelId };
  if (!view.channelId) return { kind: 'noTextChannels' };
  return channel?.type === 'voice' ? { kind: 'voice', channelId: view.channelId } : { kind: 'chat', channelId: view.channelId };
}

/**
 * At most one right panel: the search panel whenever a channel is shown and
 * search is open, else the member list beside a Space channel that is not a
 * voice channel. The search panel is the member list's width plus 120 px,
 * and its handle only reaches widths the member list can hold.
 */
export function rightPanelOf(
  view: View,
  channel: Channel | undefined,
  layout: { memberListOpen: boolean; memberListWidth: number },
  searchOpen: boolean,
): RightPanel {
  const showsChannel = view.kind === 'dm' || (view.kind === 'space' && view.channelId !== null);
  if (searchOpen && showsChannel) {
    return {
      kind: 'search',
      width: layout.memberListWidth + SEARCH_EXTRA,
      min: MEMBER_LIST_MIN + SEARCH_EXTRA,
      max: MEMBER_LIST_MAX + SEARCH_EXTRA,
    };
  }
  if (view.kind === 'space' && view.channelId && channel?.type !== 'voice' && layout.memberListOpen) {
    return { kind: 'members', spaceId: view.spaceId, width: layout.memberListWidth };
  }
  return { kind: 'none' };
}

// ---- small pieces ----

/** A place: its registered component inside its own error boundary, reset when its props change. */
function PlaceSlot<K extends keyof FrameSlots>({
  name,
  props,
  layer,
}: {
  name: K;
  props?: Record<string, unknown>;
  /** Overlays and popouts draw nothing when they fail. */
  layer?: boolean;
}) {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- a slot's component takes the props its slot declares; the caller passes them
  const Component = useSlot(name) as ComponentType<any> | undefined;
  if (!Component) return null;
  return (
    <PlaceBoundary place={name} layer={layer} resetKeys={props ? Object.values(props) : undefined}>
      <Component {...props} />
    </PlaceBoundary>
  );
}

type SlotProps = Parameters<typeof PlaceSlot>[0];

const sameSlotProps = (a: SlotProps, b: SlotProps) => a.name === b.name && a.layer === b.layer && shallow(a.props, b.props);

// The frame draws again whenever the view changes: a place whose props are the
// same (the layers, the voice dock, the member list of the same Space) is not
// drawn again with it, so a channel switch renders the chat and not the rest.
const Slot = memo(PlaceSlot, sameSlotProps) as typeof PlaceSlot;

function RunHook({ hook }: { hook: () => void }) {
  hook();
  return null;
}

const noSearch = { open: false, spaceId: null };
const noSubscribe = () => () => {};

function useSearchState(search: SearchSlot | undefined): { open: boolean; spaceId: string | null } {
  const subscribe = useCallback((listener: () => void) => (search ? search.subscribe(listener) : noSubscribe()), [search]);
  const open = useSyncExternalStore(subscribe, () => (search ? search.getState().open : noSearch.open));
  const spaceId = useSyncExternalStore(subscribe, () => (search ? search.getState().spaceId : noSearch.spaceId));
  return { open, spaceId };
}

const lazyByLoader = new WeakMap<() => Promise<{ default: ComponentType }>, ComponentType>();
function LazySlot({ name }: { name: 'QuickSwitcher' | 'DebugOverlay' }) {
  const load = useSlot(name);
  if (!load) return null;
  let Component = lazyByLoader.get(load);
  if (!Component) {
    Component = lazy(load);
    lazyByLoader.set(load, Component);
  }
  return (
    <PlaceBoundary place={name} layer>
      <Component />
    </PlaceBoundary>
  );
}

/** Until the data store is ready: the start-up screen with the connection state. */
function Waiting() {
  const connection = appStore((s) => s.connection);
  const slow = slowServerStore((s) => s.slow);
  const serverError = slowServerStore((s) => s.serverError);
  const reached = slowServerStore((s) => s.reached);
  const rateLimited = slowServerStore((s) => s.rateLimited);
  const refused = useReadyRefused();
  const Splash = useSlot('Splash');
  const status = connectionStatus({ connection, slow, serverError: serverError !== null, reached, refused });
  const retry = () => retryConnection(refused);
  const offer = retryOffer(status, rateLimited);
  // Its "Sign out" asks first when messages are unsent: the dialog shows here too.
  const dialogs = refused ? <ModalHost /> : null;
  if (Splash) {
    return (
      <>
        <Splash status={status} serverError={serverError} onRetry={retry} rateLimited={rateLimited} onSignOut={confirmLogOut} />
        {dialogs}
      </>
    );
  }
  // Without the start-up screen module: the title bar and the status line only.
  return (
    <div className={css.frame}>
      <TitleBar />
      <div className={css.waiting} role="status" aria-live="polite">
        <span>{statusLineOf(status, serverError)}</span>
        {offer ? (
          // aria-disabled, not disabled: a focused "Retry now" keeps the keyboard focus through a rate limit's wait.
          <button
            type="button"
            className={css.linkButton}
            aria-disabled={offer === 'held' || undefined}
            onClick={offer === 'held' ? undefined : retry}
          >
            Retry now
          </button>
        ) : null}
        {refused ? (
          <button type="button" className={css.linkButton} onClick={confirmLogOut}>
            Sign out
          </button>
        ) : null}
      </div>
      {dialogs}
    </div>
  );
}

function FirstRun() {
  const Setup = useSlot('FirstRunSetup');
  // Its "Sign out" asks first when messages are unsent: the dialog shows here too.
  if (Setup) {
    return (
      <>
        <Setup />
        <ModalHost />
      </>
    );
  }
  return (
    <div className={css.frame}>
      <TitleBar />
      <div className={css.region} data-region="first-run" />
    </div>
  );
}

function MainArea({ content }: { content: MainContent }) {
  switch (content.kind) {
    case 'friends':
      return (
        <div className={css.region} data-region="friends">
          <Slot name="FriendsView" props={{ tab: content.tab }} />
        </div>
      );
    case 'chat':
      return (
        <div className={css.region} data-region="chat" data-channel-id={content.channelId} key={content.channelId}>
          <Slot name="ChatView" props={{ channelId: content.channelId }} />
        </div>
      );
    case 'voice':
      return (
        <div className={css.region} data-region="voice" data-channel-id={content.channelId} key={content.channelId}>
          <Slot name="VoiceChannelView" props={{ channelId: content.channelId }} />
        </div>
      );
    case 'noTextChannels':
      return <div className={css.emptyLine}>This Space has no text channels you can see yet.</div>;
  }
}

function Frame({ search }: { search: SearchSlot | undefined }) {
  const view = layoutStore((s) => s.view);
  const sidebarCollapsed = layoutStore((s) => s.sidebarCollapsed);
  const sidebarWidth = layoutStore((s) => s.sidebarWidth);
  const memberListOpen = layoutStore((s) => s.memberListOpen);
  const memberListWidth = layoutStore((s) => s.memberListWidth);
  const channel = appStore((s) => (view.kind === 'home' || !view.channelId ? undefined : s.channels[view.channelId]));
  const searchState = useSearchState(search);
  const ready = appStore((s) => s.ready);
  // The first screen's chunks load once the frame is painted; the rest once the page is idle.
  useEffect(preloadAfterPaint, []);
  useEffect(() => (ready ? preloadWhenIdle() : undefined), [ready]);
  // The date formatters too: a conversation's first open then builds none before its rows draw.
  useEffect(() => (ready ? whenIdle(() => prepareDateFormatters()) : undefined), [ready]);
  // The screen a person used before the frame (sign-in, first-run set-up)
  // left with the focus. The keyboard starts again from the sidebar's current
  // item (Friends, the open conversation or channel): every view has one as
  // soon as the frame draws, before the chat and its composer load, and a
  // typed character still goes on to the composer of a shown channel. A start
  // nobody has touched yet (a stored session) is left as it is: the engine
  // would ring a focus set before any input.
  const sidebar = useRef<HTMLElement>(null);
  useEffect(() => {
    if (navigator.userActivation?.hasBeenActive === false) return;
    catchFallenFocus(() => sidebar.current?.querySelector<HTMLElement>('[aria-current="page"]') ?? null);
  }, []);

  const content = mainContentOf(view, channel);
  const right = rightPanelOf(view, channel, { memberListOpen, memberListWidth }, searchState.open);
  const SearchPanel = search?.Panel;

  return (
    <div className={css.frame}>
      <FrameTitleBar />
      <div className={css.body}>
        {sidebarCollapsed ? null : (
          <FrameSidebar spaceId={view.kind === 'space' ? view.spaceId : null} width={sidebarWidth} navRef={sidebar} />
        )}
        <main className={`${css.card} ${css.main}`} data-region="main">
          <MainArea content={content} />
        </main>
        {right.kind === 'search' ? (
          <>
            <ResizeHandle
              side="right"
              min={right.min}
              max={right.max}
              value={right.width}
              label="Resize search"
              onChange={(width) => layoutActions.setLayout({ memberListWidth: width - SEARCH_EXTRA })}
            />
            <aside className={`${css.card} ${css.side}`} style={{ width: right.width }} data-region="search">
              {SearchPanel ? (
                <PlaceBoundary place="SearchPanel">
                  <SearchPanel width={right.width} />
                </PlaceBoundary>
              ) : null}
            </aside>
          </>
        ) : null}
        {right.kind === 'members' ? <FrameMemberList spaceId={right.spaceId} width={right.width} /> : null}
      </div>
      <FrameLayers />
    </div>
  );
}

// The parts of the frame that do not change with the view are components of
// their own, kept as drawn: the frame draws again on every channel switch, and
// drawing the title bar, the sidebar and the layers with it would hold up the
// new chat's first frame.

const FrameTitleBar = memo(function FrameTitleBar() {
  return (
    <TitleBar
      left={<SpaceTabs />}
      center={<JumpToButton />}
      right={
        <>
          <Slot name="UpdatePill" />
          <ConnectionPill />
          <Slot name="InboxBell" />
          <AccountButton />
        </>
      }
    />
  );
});

const setSidebarWidth = (width: number) => layoutActions.setLayout({ sidebarWidth: width });

/** The channel tree of a Space (`spaceId`) or the conversations, with the voice dock and the resize handle. */
const FrameSidebar = memo(function FrameSidebar({
  spaceId,
  width,
  navRef,
}: {
  spaceId: string | null;
  width: number;
  navRef: RefObject<HTMLElement | null>;
}) {
  return (
    <>
      <nav
        ref={navRef}
        className={`${css.card} ${css.sidebar}`}
        style={{ width }}
        aria-label={spaceId !== null ? 'Channels' : 'Direct messages'}
        data-region="sidebar"
      >
        <div className={css.sidebarList}>
          {spaceId !== null ? (
            <PlaceBoundary place="ChannelSidebar" resetKeys={[spaceId]}>
              <ChannelSidebar spaceId={spaceId} />
            </PlaceBoundary>
          ) : (
            <PlaceBoundary place="HomeSidebar">
              <HomeSidebar />
            </PlaceBoundary>
          )}
        </div>
        <Slot name="VoiceDock" />
      </nav>
      <ResizeHandle
        side="left"
        min={SIDEBAR_MIN}
        max={SIDEBAR_MAX}
        value={width}
        label="Resize sidebar"
        onChange={setSidebarWidth}
      />
    </>
  );
});

const setMemberListWidth = (width: number) => layoutActions.setLayout({ memberListWidth: width });

/** The member list of a Space beside its channels, with its resize handle. */
const FrameMemberList = memo(function FrameMemberList({ spaceId, width }: { spaceId: string; width: number }) {
  return (
    <>
      <ResizeHandle
        side="right"
        min={MEMBER_LIST_MIN}
        max={MEMBER_LIST_MAX}
        value={width}
        label="Resize member list"
        onChange={setMemberListWidth}
      />
      <aside className={`${css.card} ${css.side} ${css.sidebarBg}`} style={{ width }} data-region="members">
        <Slot name="MemberList" props={{ spaceId }} />
      </aside>
    </>
  );
});

/** The window-wide layers: dialogs, menus, cards, the quick switcher and the developer overlay. */
const FrameLayers = memo(function FrameLayers() {
  const quickSwitcherOpen = layoutStore((s) => s.quickSwitcherOpen);
  const showDevOverlay = settingsStore((s) => s.showDevOverlay);
  return (
    <>
      <ModalHost />
      <Slot name="VoiceUserMenu" layer />
      <Slot name="MicPermissionPrompt" layer />
      <Slot name="UserPopoutLayer" layer />
      <Slot name="CallMiniPlayer" layer />
      <Slot name="IncomingCallLayer" layer />
      <Slot name="PeekCardLayer" layer />
      <Slot name="PokeLayer" layer />
      <Slot name="MusicHost" layer />
      <Suspense fallback={null}>
        {quickSwitcherOpen ? <LazySlot name="QuickSwitcher" /> : null}
        {showDevOverlay ? <LazySlot name="DebugOverlay" /> : null}
      </Suspense>
    </>
  );
});

/** The signed-in application. No props. */
export default function AppShell() {
  const ready = appStore((s) => s.ready);
  const needsSetup = appStore((s) => s.me?.needsSetup === true);
  const useKeybinds = useSlot('useKeybinds');
  const startBadgeSync = useSlot('startBadgeSync');
  const startServerWatch = useSlot('startServerWatch');
  const search = useSlot('search');
  // Only the Space: a channel switch inside it leaves the signed-in root alone.
  const viewSpace = layoutStore((s) => currentSpaceId(s.view));
  const searchState = useSearchState(search);

  useEffect(() => (ready && startBadgeSync ? startBadgeSync() : undefined), [ready, startBadgeSync]);
  useEffect(() => (startServerWatch ? startServerWatch() : undefined), [startServerWatch]);

  // Search belongs to one Space (or to conversations): leaving it closes the panel.
  useEffect(() => {
    if (search && searchState.open && searchState.spaceId !== viewSpace) search.close();
  }, [search, searchState.open, searchState.spaceId, viewSpace]);

  return (
    <>
      {useKeybinds ? <RunHook key="keybinds" hook={useKeybinds} /> : null}
      {!ready ? <Waiting /> : needsSetup ? <FirstRun /> : <Frame search={search} />}
    </>
  );
}
