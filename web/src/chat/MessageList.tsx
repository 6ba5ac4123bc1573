// The virtualised timeline of one channel. One instance per channel: its read
// marker, first positioning and unread bar belong to that visit.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type PointerEvent,
  type WheelEvent,
} from 'react';
import { VList, type CacheSnapshot, type VListHandle } from 'virtua';
import { markRead, onReadByPerson } from '../actions/messages';
import { recordRenderTime } from '../debug/perf';
import { settingsStore } from '../settings/settingsStore';
import { formatTime } from '../format/format';
import { channelOf, messages as cache, useMessages, type OutboxEntry } from '../messages';
import { EMPTY_CHANNEL } from '../messages/types';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { appStore } from '../stores/appStore';
import type { Channel, Id } from '../stores/records';
import { focusableIn, tabAmongInView } from '../overlays/focus';
import { Button } from '../ui/Button';
import { MessageItem } from './MessageItem';
import { recallRowSizes, rememberRowSizes, typicalRowSize } from './rowSizes';
import { ChannelIntro, DayDivider, LoadingRow, MessageSkeleton, NewDivider, PendingMessageRow } from './Rows';
import { buildRows, isPrepend, slidOutOfWindow, unreadSummary, unreadText, type Row } from './rows';
import {
  BAR_CHECK_MS,
  bufferPx,
  follows,
  HIGHLIGHT_MS,
  JUMP_PX,
  GLIDE_LIMIT_MS,
  knownOffset,
  LOAD_CHECK_MS,
  movedUpSince,
  pageToLoad,
  type FailedLoads,
  type SeenScroll,
} from './scrolling';
import css from './chat.module.css';

const NO_ENTRIES: readonly OutboxEntry[] = [];

interface Edges {
  first: Id | null;
  last: Id | null;
}

export function MessageList({ channel }: { channel: Channel }) {
  const channelId = channel.id;
  const held = useMessages((s) => s.byChannel[channelId]) ?? EMPTY_CHANNEL;
  const pending = useMessages((s) => s.pending[channelId]) ?? NO_ENTRIES;
  const me = appStore((s) => s.me?.id ?? null);
  const [readMarker] = useState<Id | null>(() => appStore.getState().readStates[channelId]?.lastReadMessageId ?? null);
  const highlight = layoutStore((s) => (s.highlight?.channelId === channelId ? s.highlight : null));

  // The developer overlay shows how long the list takes to render and lay out.
  const renderStart = performance.now();
  const measureRender = settingsStore((s) => s.showDevOverlay);
  useLayoutEffect(() => {
    if (measureRender) recordRenderTime(performance.now() - renderStart);
  });

  const list = useRef<VListHandle>(null);
  const stick = useRef(true);
  const positioned = useRef(false);
  const failed = useRef<FailedLoads>({ before: false, after: false });
  const jumpToNew = useRef(false);
  const shownHighlight = useRef<object | null>(null);
  const [jumpShown, setJumpShown] = useState(false);
  const [barVisible, setBarVisible] = useState(false);
  const [barDismissed, setBarDismissed] = useState(false);

  useEffect(() => {
    void cache.ensureLoaded(channelId);
  }, [channelId]);

  const rows = useMemo(
    () =>
      buildRows({
        messages: held.messages,
        pending,
        hasMoreBefore: held.hasMoreBefore,
        hasMoreAfter: held.hasMoreAfter,
        readMarker,
        me,
      }),
    [held.messages, held.hasMoreBefore, held.hasMoreAfter, pending, readMarker, me],
  );
  const summary = useMemo(
    () => unreadSummary(held.messages, held.hasMoreBefore, readMarker, me),
    [held.messages, held.hasMoreBefore, readMarker, me],
  );

  // Older messages put in front keep what the user sees in place (the list's shift mode).
  const edges: Edges = {
    first: held.messages[0]?.id ?? null,
    last: held.messages[held.messages.length - 1]?.id ?? null,
  };
  const renderedEdges = useRef<Edges>({ first: null, last: null });
  const prepend = isPrepend(renderedEdges.current, edges);

  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const summaryRef = useRef(summary);
  summaryRef.current = summary;

  // Measured on the scrolling element itself: the list's own size estimate
  // can differ from the laid-out height for a moment after a page lands.
  const wrap = useRef<HTMLDivElement>(null);
  const position = () => {
    const el = wrap.current?.querySelector<HTMLElement>('[data-timeline]');
    if (!el) return null;
    return { offset: el.scrollTop, distance: el.scrollHeight - el.clientHeight - el.scrollTop };
  };

  const tryMarkRead = useCallback(() => {
    const c = channelOf(channelId);
    const last = c.messages[c.messages.length - 1];
    if (!last || c.hasMoreAfter || !stick.current) return;
    if (!document.hasFocus() || document.visibilityState !== 'visible') return;
    markRead(channelId, last.id, true);
  }, [channelId]);

  // A person who marked the channel read (Escape, a menu) has caught up: the bar goes for this visit.
  useEffect(() => onReadByPerson((id) => id === channelId && setBarDismissed(true)), [channelId]);

  const load = useCallback(
    (skipFailed: boolean) => {
      const at = position();
      if (!at || gliding.current) return;
      const kind = pageToLoad(at.offset, at.distance, channelOf(channelId), failed.current, skipFailed);
      if (!kind) return;
      const running = kind === 'before' ? cache.loadBefore(channelId) : cache.loadAfter(channelId);
      void running?.then(() => {
        failed.current = { ...failed.current, [kind]: channelOf(channelId).error !== null };
      });
    },
    [channelId],
  );

  // `scrolled`: called for a scroll of the positioned list. The divider
  // scrolled to (by Jump or by reading back) has been read past: the bar
  // does not come back as the reader goes on down to the newest messages.
  const evaluateBar = useCallback((scrolled = false) => {
    const h = list.current;
    const newAt = rowsRef.current.findIndex((r) => r.kind === 'new');
    const above = !!h && newAt < h.findItemIndex(h.scrollOffset);
    if (newAt >= 0 && scrolled && !above) setBarDismissed(true);
    if (newAt >= 0) setBarVisible(above);
    else setBarVisible(!!summaryRef.current?.more);
  }, []);

  // A smooth scroll aims at an offset computed from the rows measured so far:
  // when it ends, one instant scroll to the same row corrects for the rows
  // measured on the way. Page loads wait until then, since a page put in
  // front would move the target.
  // A glide may carry the message whose row takes the keyboard once there; a
  // later glide (another jump, back to the newest) replaces it, and its wish.
  const gliding = useRef<{
    index: number;
    align: 'start' | 'center' | 'end';
    timer: ReturnType<typeof setTimeout>;
    focus: Id | null;
  } | null>(null);
  const settleGlide = () => {
    const glide = gliding.current;
    if (!glide) return;
    clearTimeout(glide.timer);
    gliding.current = null;
    list.current?.scrollToIndex(glide.index, { align: glide.align });
    if (glide.focus !== null) handFocusWhenShown(glide.focus);
  };
  const glideTo = (index: number, align: 'start' | 'center' | 'end', focus: Id | null = null) => {
    if (gliding.current) clearTimeout(gliding.current.timer);
    gliding.current = { index, align, timer: setTimeout(settleGlide, GLIDE_LIMIT_MS), focus };
    list.current?.scrollToIndex(index, { align, smooth: true });
  };
  const onScrollEnd = () => settleGlide();
  // Following the bottom sets the scroller's own offset rather than asking the
  // list to scroll to its last row: the list keeps aiming such a scroll at its
  // row for 150 ms after every row it measures, with no way to call it off, so
  // a user's scroll in the first second of a channel ended back at the bottom.
  // A scroll someone else made (a script, a find, a row brought into view)
  // reaches `onScroll` only a frame later: when it moved the scroller up since
  // the list last put it at the bottom or saw it scroll (`movedUpSince`), the
  // scroller is left where it is and following ends.
  const lastSeen = useRef<SeenScroll | null>(null);
  // Where the list last put the scroller itself, as the scroller reads it back.
  const putAt = useRef<number | null>(null);
  const scrollToEnd = (smooth = false) => {
    if (smooth) return glideTo(rowsRef.current.length - 1, 'end');
    const el = wrap.current?.querySelector<HTMLElement>('[data-timeline]');
    if (!el) return;
    const seen = lastSeen.current;
    if (seen && movedUpSince(seen, { top: el.scrollTop, height: el.scrollHeight, viewport: el.clientHeight })) {
      stick.current = false;
      return;
    }
    el.scrollTop = el.scrollHeight;
    putAt.current = el.scrollTop;
    lastSeen.current = { top: el.scrollTop, height: el.scrollHeight };
  };

  // First positioning, then following, after every change of the rows.
  useLayoutEffect(() => {
    const h = list.current;
    renderedEdges.current = edges;
    if (!h || held.messages.length === 0) return;
    if (!positioned.current) {
      if (held.loading === 'initial') return;
      positioned.current = true;
      const hl = layoutStore.getState().highlight;
      const at = hl && hl.channelId === channelId ? rows.findIndex((r) => r.kind === 'msg' && r.key === hl.messageId) : -1;
      if (at >= 0) {
        shownHighlight.current = hl;
        stick.current = false;
        h.scrollToIndex(at, { align: 'center' });
        scheduleHighlightEnd(hl);
        if (hl?.takeFocus) handFocusWhenShown(hl.messageId);
      } else {
        stick.current = true;
        lastSeen.current = null;
        scrollToEnd();
      }
      tryMarkRead();
      return;
    }
    if (jumpToNew.current) {
      const at = rows.findIndex((r) => r.kind === 'new');
      if (at >= 0) {
        jumpToNew.current = false;
        stick.current = false;
        requestAnimationFrame(() => list.current?.scrollToIndex(at, { align: 'start' }));
        return;
      }
    }
    if (prepend) return;
    if (stick.current) scrollToEnd();
    tryMarkRead();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs once per new row list; the rest is read at that moment
  }, [rows, held.loading]);

  // The timed load check, and the unread bar's re-evaluation.
  useEffect(() => {
    if (!positioned.current || held.loading !== null) return;
    const timer = setTimeout(() => load(true), LOAD_CHECK_MS);
    return () => clearTimeout(timer);
  }, [rows, held, load]);
  useEffect(() => {
    const timer = setTimeout(() => evaluateBar(), BAR_CHECK_MS);
    return () => clearTimeout(timer);
  }, [rows, evaluateBar]);

  // A reconnect retries a direction that failed; focus may mark the channel read.
  useEffect(() => {
    let last = appStore.getState().connection;
    const stop = appStore.subscribe((s) => {
      if (s.connection === last) return;
      last = s.connection;
      if (s.connection === 'connected') {
        failed.current = { before: false, after: false };
        load(false);
      }
    });
    const onFocus = () => tryMarkRead();
    globalThis.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onFocus);
    return () => {
      stop();
      globalThis.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onFocus);
    };
  }, [load, tryMarkRead]);

  // Row heights outlive the list, for the next visit of this channel.
  useLayoutEffect(
    () => () => {
      const h = list.current;
      if (h)
        rememberRowSizes(
          channelId,
          rowsRef.current.map((r) => r.key),
          h.cache,
        );
    },
    [channelId],
  );
  const recalled = useRef<CacheSnapshot | undefined | null>(null);

  // A highlight that takes the keyboard hands it to its row once the row is
  // in view (the frame after it was put there): to the row's first stop, as
  // Tab reaches it (the row itself for a grouped row, which passes it on into
  // its toolbar). A focus the person has put in a text field or another layer
  // meanwhile stays there.
  function handFocusWhenShown(messageId: Id) {
    requestAnimationFrame(() => {
      if (document.activeElement?.closest('input, textarea, [contenteditable="true"], [role="dialog"], [role="menu"]')) return;
      const row = wrap.current?.querySelector<HTMLElement>(`[data-message-id="${CSS.escape(messageId)}"]`);
      if (!row) return;
      const stop = row.getAttribute('tabindex') === '0' ? row : focusableIn(row)[0];
      stop?.focus({ preventScroll: true });
    });
  }

  const highlightTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  function scheduleHighlightEnd(hl: object | null) {
    if (highlightTimer.current) clearTimeout(highlightTimer.current);
    highlightTimer.current = setTimeout(() => {
      if (layoutStore.getState().highlight === hl) layoutActions.setHighlight(null);
    }, HIGHLIGHT_MS);
  }
  useEffect(
    () => () => {
      if (highlightTimer.current) clearTimeout(highlightTimer.current);
    },
    [],
  );

  // A message asked for (search, pins, a reply quote): centred once its row exists.
  useEffect(() => {
    if (!highlight || shownHighlight.current === highlight || !positioned.current) return;
    const at = rows.findIndex((r) => r.kind === 'msg' && r.key === highlight.messageId);
    if (at < 0) return;
    shownHighlight.current = highlight;
    stick.current = false;
    glideTo(at, 'center', highlight.takeFocus ? highlight.messageId : null);
    scheduleHighlightEnd(highlight);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- glideTo and scheduleHighlightEnd act on refs only
  }, [highlight, rows]);

  // The scroller's offset at the last scroll event.
  const scrolledTo = useRef<number | null>(null);
  const onScroll = (offset: number) => {
    if (lastSeen.current) lastSeen.current = { ...lastSeen.current, top: offset };
    const at = position();
    if (!at) return;
    const { distance } = at;
    const known = knownOffset(at.offset, [scrolledTo.current, putAt.current]);
    scrolledTo.current = at.offset;
    // The content can grow under an offset that no one moved: a tall row
    // measured while following (a long message arriving) first shrinks the
    // content to its estimate, which pulls the offset up, then grows it back.
    // And the list draws rows for the offset its last scroll event reported:
    // the newest rows under the bottom the list just scrolled to are drawn,
    // taller than their estimate, while this scroll's own event is handled.
    // Neither is the person scrolling away: still following. A person's
    // wheel, key or drag ends following before its scroll comes.
    if (stick.current && !follows(distance) && known) {
      scrollToEnd();
      return;
    }
    stick.current = follows(distance);
    if (positioned.current) load(false);
    setJumpShown(distance > JUMP_PX || channelOf(channelId).hasMoreAfter);
    if (stick.current) tryMarkRead();
    evaluateBar(positioned.current);
  };

  // Rows measured after they render, and the viewport's size, move the bottom.
  const onResize = () => {
    if (positioned.current && stick.current) scrollToEnd();
  };

  // A wheel, key or scrollbar drag towards older messages ends following at
  // once: its scroll event comes a frame later, and a row measured meanwhile
  // would pull the list back to the bottom.
  const onWheel = (e: WheelEvent) => {
    if (e.deltaY < 0) stick.current = false;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!SCROLL_UP_KEYS.has(e.key) || (e.key === ' ' && !e.shiftKey) || isEditable(e.target)) return;
    stick.current = false;
  };
  // Tab and Shift+Tab stop only at the controls of rows in sight, and out of
  // the list past the first or last of them: into the list from the channel's
  // header or the composer, from the list itself (focused by a press on its
  // background, or by the keys once the row that held them slid out of the
  // window) and from row to row. In document order the stops next to the view
  // are rows drawn in the buffer beyond it: the engine would scroll them in,
  // onto rows not measured yet whose heights, once measured, push the focused
  // row out of sight, and at the top each one it scrolled in asked for older
  // messages, so Shift+Tab never got back out of the list. Reading on stays
  // with PageUp and the arrow keys. On the document, after the controls' own
  // handlers (the composer's suggestions take Tab). The unread and jump bars
  // are drawn over the list's edges: what they cover is not in sight.
  useEffect(() => {
    const onTab = (e: globalThis.KeyboardEvent) => {
      const el = wrap.current?.querySelector<HTMLElement>('[data-timeline]');
      const bars = [...(wrap.current?.querySelectorAll('[data-over-list]') ?? [])];
      if (el) tabAmongInView(e, el, (c) => c.closest('[data-message-id]') ?? c, bars);
    };
    document.addEventListener('keydown', onTab);
    return () => document.removeEventListener('keydown', onTab);
  }, []);
  const onPointerDown = (e: PointerEvent) => {
    if (e.target !== e.currentTarget.querySelector('[data-timeline]')) return;
    stick.current = false;
    // A press on the scrollbar that moved nothing leaves the list where it was.
    const release = () => {
      const at = position();
      if (at) stick.current = follows(at.distance);
    };
    globalThis.addEventListener('pointerup', release, { once: true });
  };

  // The row holding the focus stays mounted when it scrolls out of view: the
  // keys that scroll the list act on the focused element, and a row the list
  // dropped took the focus with it, so after one PageUp the next did nothing.
  const [focusedRow, setFocusedRow] = useState<Id | null>(null);
  const onFocus = (e: FocusEvent) => {
    const row = e.target.closest('[data-message-id]');
    setFocusedRow(row?.getAttribute('data-message-id') ?? null);
    if (row) showToolbarWhole(row);
  };
  // A focused row shows its toolbar half above it: for a row at the top of
  // the view the list's edge would cut it, and for one scrolled in just enough
  // to show the control Tab reached it would stay out of sight. A toolbar not
  // built yet has no box and nothing to show.
  const showToolbarWhole = (row: Element) => {
    const el = wrap.current?.querySelector<HTMLElement>('[data-timeline]');
    const bar = row.querySelector('[role="toolbar"]');
    if (!el || !bar) return;
    const box = bar.getBoundingClientRect();
    const over = el.getBoundingClientRect().top - box.top;
    if (box.height > 0 && over > 0) el.scrollTop -= over;
  };
  const onBlur = (e: FocusEvent) => {
    if (!(e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget))) setFocusedRow(null);
  };
  const focusedAt = focusedRow === null ? -1 : rows.findIndex((r) => r.key === focusedRow);
  // A focused row the window slid away from (read back past its limit) took
  // the focus with it to the composer, where PageUp scrolls nothing: the list
  // itself takes the keyboard then, so the reading goes on. A row deleted from
  // inside the window still hands the focus to the composer.
  const slidAway = focusedRow !== null && focusedAt === -1 && slidOutOfWindow(focusedRow, held);
  useLayoutEffect(() => {
    if (!slidAway) return;
    setFocusedRow(null);
    wrap.current?.querySelector<HTMLElement>('[data-timeline]')?.focus({ preventScroll: true });
  }, [slidAway]);

  const jumpToPresent = () => {
    stick.current = true;
    setJumpShown(false);
    if (channelOf(channelId).hasMoreAfter) {
      positioned.current = false;
      void cache.reload(channelId);
    } else {
      scrollToEnd(true);
    }
  };

  const jumpToUnread = () => {
    const at = rowsRef.current.findIndex((r) => r.kind === 'new');
    if (at >= 0) {
      stick.current = false;
      glideTo(at, 'start');
    } else if (readMarker !== null) {
      stick.current = false;
      jumpToNew.current = true;
      void cache.jumpTo(channelId, readMarker);
    }
  };

  const markAllRead = () => {
    const last = held.messages[held.messages.length - 1];
    if (last) markRead(channelId, last.id);
    setBarDismissed(true);
  };

  if (held.messages.length === 0 && held.error !== null && held.loading === null) {
    return (
      <div className={css.listError}>
        <p>Couldn't load messages. {held.error}</p>
        <Button
          variant="secondary"
          onClick={() => {
            failed.current = { before: false, after: false };
            void cache.reload(channelId);
          }}
        >
          Try again
        </Button>
      </div>
    );
  }
  if (held.messages.length === 0 && (held.loading === 'initial' || held.hasMoreBefore)) {
    return <MessageSkeleton />;
  }

  const detached = held.hasMoreAfter;
  if (recalled.current === null)
    recalled.current = recallRowSizes(
      channelId,
      rows.map((r) => r.key),
    );
  return (
    <div
      className={css.listWrap}
      ref={wrap}
      onWheel={onWheel}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {summary && barVisible && !barDismissed && (
        <div className={css.unreadBar} role="status" data-over-list="">
          <span className={css.unreadText}>{unreadText(summary, formatTime(summary.since))}</span>
          <button type="button" className={css.unreadAction} onClick={jumpToUnread}>
            Jump
          </button>
          <button type="button" className={css.unreadAction} onClick={markAllRead}>
            Mark as read
          </button>
        </div>
      )}
      <VList
        ref={list}
        className={css.list}
        data={rows}
        bufferSize={bufferPx(jumpShown || detached)}
        cache={recalled.current}
        // The remembered heights' mean (a channel not visited yet: that of the
        // list left last): without it the list counts itself still estimating
        // row heights until it has measured a viewport's worth of new rows,
        // which a reopened channel seldom has, and builds no rows beyond the
        // viewport all the while; then it places rows not measured by their
        // median height, far below their mean. The buffer above mostly still
        // waits for the first frame: the list leaves out the rows on the side
        // it scrolled from until that scroll ends (150 ms), and the first
        // positioning is such a scroll.
        itemSize={recalled.current?.[1] ?? typicalRowSize()}
        keepMounted={focusedAt >= 0 ? [focusedAt] : undefined}
        shift={prepend}
        onScroll={onScroll}
        onScrollEnd={onScrollEnd}
        onResize={onResize}
        aria-label="Messages"
        role="log"
        tabIndex={-1}
        data-timeline=""
      >
        {(row: Row) => <RowView key={row.key} row={row} channel={channel} highlightId={highlight?.messageId ?? null} />}
      </VList>
      {(jumpShown || detached) && (
        <div className={css.jumpBar} data-over-list="">
          <span>{detached ? "You're viewing older messages" : 'Newer messages below'}</span>
          <button type="button" className={css.unreadAction} onClick={jumpToPresent}>
            Jump to present
          </button>
        </div>
      )}
    </div>
  );
}

/** Keys that scroll the list towards older messages (Space only with Shift). */
const SCROLL_UP_KEYS = new Set(['ArrowUp', 'PageUp', 'Home', ' ']);

function isEditable(target: EventTarget): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || target.matches('input, textarea, select'));
}

function RowView({ row, channel, highlightId }: { row: Row; channel: Channel; highlightId: Id | null }) {
  switch (row.kind) {
    case 'loading':
      return <LoadingRow />;
    case 'intro':
      return <ChannelIntro channel={channel} />;
    case 'day':
      return <DayDivider at={row.at} />;
    case 'new':
      return <NewDivider />;
    case 'msg':
      return <MessageItem message={row.message} grouped={row.grouped} highlighted={highlightId === row.key} />;
    case 'pending':
      return <PendingMessageRow entry={row.entry} grouped={row.grouped} />;
    case 'end':
      return <div className={css.end} />;
  }
}
