import {
  memo,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { Clock } from 'lucide-react';
import { Popover, type Align, type AnchorRect, type Side } from '../overlays';
import { expressionStore } from '../expressions/expressionStore';
import { customEmojiToken, packName, packOrder, searchCustomEmoji, type CustomEmojiEntry } from '../expressions/packs';
import { CustomEmoji } from '../markdown/CustomEmoji';
import { parseCustomEmoji } from '../markdown/markdown';
import { appStore } from '../stores/appStore';
import { isGlobalPack } from '../stores/constants';
import type { ExpressionPack, Id, Space } from '../stores/records';
import { Spinner } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { EmojiGlyph } from './EmojiGlyph';
import { emojiCategories, emojiData, entriesByGroup, loadEmojiData, searchEmoji, type EmojiEntry } from './emojiData';
import { recentEmoji, recordEmojiUse } from './recent';
import { PackIcon, PickerSectionHeader, SectionRail, useActiveSection, useCollapsedSections, type RailItem } from './sections';
import css from './picker.module.css';

export interface EmojiPickerProps {
  anchor: AnchorRect;
  onPick: (emoji: string) => void;
  onClose: () => void;
  side?: Side;
  align?: Align;
  spaceId?: string | null;
}

type Hover = { glyph: ReactNode; label: string; from: string | null } | null;

type DataState = { status: 'loading' } | { status: 'error' } | { status: 'ready'; list: EmojiEntry[] };

function useEmojiData(): [DataState, () => void] {
  const [state, setState] = useState<DataState>(() => {
    const list = emojiData();
    return list ? { status: 'ready', list } : { status: 'loading' };
  });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (state.status === 'ready') return;
    let live = true;
    loadEmojiData().then(
      (list) => live && setState({ status: 'ready', list }),
      (err) => {
        console.warn('[emoji] data load failed', err);
        if (live) setState({ status: 'error' });
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);
  const retry = () => {
    setState({ status: 'loading' });
    setAttempt((n) => n + 1);
  };
  return [state, retry];
}

type Pick = (value: string, event: { shiftKey: boolean }) => void;
/** The picker's current pick and hover handlers, read at event time so the cells never re-render for them. */
type CellActions = RefObject<{ pick: Pick; hover: (hover: Hover) => void }>;

/** The same list as last time when its items are the same: a memoised part drawn from it is not drawn again. */
function useSameList<T>(list: T[]): T[] {
  const kept = useRef(list);
  const old = kept.current;
  if (old.length !== list.length || old.some((item, i) => item !== list[i])) kept.current = list;
  return kept.current;
}

/** The picker's box, given to the popover (not set in the style sheet), which then places it without measuring it. */
const PICKER_SIZE = { width: 416, height: 440 };

/** Rows of the first category drawn with the picker, about what its box shows; the rest follow when idle. */
const FIRST_CELLS = 9 * 7;
/** Search results drawn with a keystroke: the rows the box shows while searching (nine and a part) and two more. */
const FIRST_RESULTS = 9 * 12;

/**
 * `key` once the page has been idle after a render with it (or `timeout` ms
 * later, if given); until then the last key that got there. A null key never
 * does.
 */
function useAfterIdle(key: string | null, timeout?: number): string | null {
  const [reached, setReached] = useState<string | null>(null);
  useEffect(() => {
    if (key === null || reached === key) return;
    const reach = () => setReached(key);
    if (typeof requestIdleCallback === 'function') {
      const idle = requestIdleCallback(reach, timeout === undefined ? undefined : { timeout });
      return () => cancelIdleCallback(idle);
    }
    let task: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      task = setTimeout(reach, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(task);
    };
  }, [key, reached, timeout]);
  return reached;
}

/**
 * One emoji's button. A function, not a component: a place in the search
 * results draws either kind in the same button. Its preview in the footer is
 * set on mouseover, not mouseenter: a cell that slides under a resting pointer
 * (the box scrolled, the results drawn in the sections' place) gets the
 * engine's mouseover with no mouseout from the cell it left, and React's
 * enter, made from that pair, never comes.
 */
function standardButton(entry: EmojiEntry, actions: CellActions, hidden?: boolean) {
  return (
    <button
      type="button"
      className={joinClasses(css.cell, css.glyphCell)}
      hidden={hidden}
      aria-label={entry.name}
      onMouseOver={() =>
        actions.current.hover({ glyph: <span className={css.footGlyph}>{entry.e}</span>, label: `:${entry.code}:`, from: null })
      }
      onClick={(event: MouseEvent) => actions.current.pick(entry.e, event)}
    >
      {entry.e}
    </button>
  );
}

function customButton(entry: CustomEmojiEntry, from: string | null, actions: CellActions, hidden?: boolean) {
  return (
    <button
      type="button"
      className={css.cell}
      hidden={hidden}
      aria-label={`:${entry.name}:`}
      onMouseOver={() =>
        actions.current.hover({
          glyph: <CustomEmoji id={entry.id} name={entry.name} className={css.footImage} />,
          label: `:${entry.name}:`,
          from,
        })
      }
      onClick={(event: MouseEvent) => actions.current.pick(customEmojiToken(entry), event)}
    >
      <CustomEmoji id={entry.id} name={entry.name} className={css.customImage} />
    </button>
  );
}

/** One emoji's button; drawn again only when the emoji at its place changes. */
const StandardCell = memo(function StandardCell({ entry, actions }: { entry: EmojiEntry; actions: CellActions }) {
  return standardButton(entry, actions);
});

function CustomCell({ entry, from, actions }: { entry: CustomEmojiEntry; from: string | null; actions: CellActions }) {
  return customButton(entry, from, actions);
}

/** What a place in the search results shows: a custom emoji (with its pack's name) or a standard one. */
type ResultItem =
  { custom: CustomEmojiEntry; from: string | null; standard?: undefined } | { standard: EmojiEntry; custom?: undefined };

/**
 * A place in the search results. A place the results do not reach keeps its
 * button and its last emoji, hidden (out of the tab order and the
 * accessibility tree): a later search with more results shows it again rather
 * than building one, and a place whose emoji stays is not drawn again.
 */
const ResultCell = memo(function ResultCell({
  standard,
  custom,
  from,
  hidden,
  actions,
}: {
  standard?: EmojiEntry;
  custom?: CustomEmojiEntry;
  from?: string | null;
  hidden: boolean;
  actions: CellActions;
}) {
  if (standard) return standardButton(standard, actions, hidden);
  if (custom) return customButton(custom, from ?? null, actions, hidden);
  return <button type="button" className={css.cell} hidden />;
});

/** "from <pack>" under a custom emoji, when its pack has a name to show. */
function packFrom(e: CustomEmojiEntry, bySpace: Record<Id, ExpressionPack>, spaces: Record<Id, Space>): string | null {
  return spaces[e.spaceId] || isGlobalPack(e.spaceId) || bySpace[e.spaceId]?.pack
    ? `from ${packName(e.spaceId, bySpace, spaces)}`
    : null;
}

/**
 * The nine categories, rendered apart from the rest of the picker so that a
 * hover, a keystroke or a search never rebuilds their 1,900 cells. `all`
 * false draws the first screen of the first category only.
 */
const StandardSections = memo(function StandardSections({
  byGroup,
  all,
  collapsed,
  onToggle,
  actions,
}: {
  byGroup: ReadonlyMap<number, EmojiEntry[]>;
  all: boolean;
  collapsed: ReadonlySet<string>;
  onToggle: (id: string) => void;
  actions: CellActions;
}) {
  return (all ? emojiCategories : emojiCategories.slice(0, 1)).map((c, i) => {
    const id = `std-${c.id}`;
    const entries = byGroup.get(c.id) ?? [];
    const isCollapsed = collapsed.has(id);
    // The first category is on screen when the picker opens: laid out with
    // the rest of the picker, not in a second pass once the frame finds it in
    // view. The others are laid out when scrolled near.
    return (
      <section key={id} data-section={id} className={i === 0 ? undefined : css.deferredSection}>
        <PickerSectionHeader
          name={c.name}
          icon={c.icon}
          collapsed={isCollapsed}
          onToggle={() => onToggle(id)}
          count={entries.length}
        />
        {!isCollapsed && (
          <div className={css.grid}>
            {(all ? entries : entries.slice(0, FIRST_CELLS)).map((e) => (
              <StandardCell key={e.e} entry={e} actions={actions} />
            ))}
          </div>
        )}
      </section>
    );
  });
});

/**
 * Lays the picker's first screen of glyphs out once, out of sight, and takes
 * them away: the emoji font's first use and each colour glyph's first measure
 * (its bitmap decoded) then come with the picker's load, while a person points
 * at its button, instead of in the frame that opens it.
 */
export function warmGlyphs(list: readonly EmojiEntry[]): void {
  const line = (className: string, glyphs: string[]) => {
    const span = document.createElement('span');
    span.className = className;
    span.textContent = glyphs.join('');
    return span;
  };
  const box = document.createElement('div');
  box.className = css.warm;
  box.setAttribute('aria-hidden', 'true');
  const first = list.filter((e) => e.group === emojiCategories[0].id).slice(0, FIRST_CELLS);
  box.append(
    line(css.glyph, [...first.map((e) => e.e), ...recentEmoji().filter((value) => !parseCustomEmoji(value))]),
    line(
      css.railGlyph,
      emojiCategories.map((c) => c.icon),
    ),
  );
  document.body.append(box);
  box.getBoundingClientRect();
  box.remove();
}

/**
 * What the picker shows while nothing is searched: "Frequently used", the
 * packs and the categories. Apart from the field and the results, so that a
 * keystroke or a hover never draws it again. Its box is hidden, not
 * unmounted, while searching, so that clearing the search shows it without
 * building it.
 */
const PickerSections = memo(function PickerSections({
  recent,
  packs,
  bySpace,
  spaces,
  byGroup,
  allCategories,
  collapsed,
  toggle,
  actions,
}: {
  recent: readonly string[];
  packs: readonly Id[];
  bySpace: Record<Id, ExpressionPack>;
  spaces: Record<Id, Space>;
  byGroup: ReadonlyMap<number, EmojiEntry[]> | null;
  allCategories: boolean;
  collapsed: ReadonlySet<string>;
  toggle: (id: string) => void;
  actions: CellActions;
}) {
  const section = (id: string, name: string, icon: ReactNode, count: number | undefined, cells: () => ReactNode) => {
    const isCollapsed = collapsed.has(id);
    return (
      <section key={id} data-section={id}>
        <PickerSectionHeader name={name} icon={icon} collapsed={isCollapsed} onToggle={() => toggle(id)} count={count} />
        {!isCollapsed && <div className={css.grid}>{cells()}</div>}
      </section>
    );
  };
  return (
    <>
      {section('recent', 'Frequently used', <Clock size={14} />, undefined, () =>
        recent.map((value) => {
          const custom = parseCustomEmoji(value);
          return (
            <button
              key={value}
              type="button"
              className={css.cell}
              aria-label={custom ? `:${custom.name}:` : value}
              onMouseOver={() =>
                custom &&
                actions.current.hover({
                  glyph: <EmojiGlyph emoji={value} className={css.footImage} />,
                  label: `:${custom.name}:`,
                  from: null,
                })
              }
              onClick={(event) => actions.current.pick(value, event)}
            >
              <EmojiGlyph emoji={value} className={custom ? css.customImage : css.glyph} />
            </button>
          );
        }),
      )}
      {packs.map((id) =>
        section(id, packName(id, bySpace, spaces), <PackIcon id={id} size={16} />, bySpace[id].emojis.length, () =>
          bySpace[id].emojis.map((e) => {
            const entry = { ...e, spaceId: id };
            return <CustomCell key={e.id} entry={entry} from={packFrom(entry, bySpace, spaces)} actions={actions} />;
          }),
        ),
      )}
      {byGroup && (
        <StandardSections byGroup={byGroup} all={allCategories} collapsed={collapsed} onToggle={toggle} actions={actions} />
      )}
    </>
  );
});

/**
 * A search's results: the rows the box shows first, all of them once `all`.
 * Cells are kept by place, not by emoji, and a place once built stays (hidden
 * while the results are fewer, or while nothing is searched): a keystroke
 * fills the buttons already there, and a place whose emoji stays is not drawn
 * again. `places` are built ahead, when the picker is idle, so that the first
 * letter builds none.
 */
const SearchResults = memo(function SearchResults({
  query,
  custom,
  standard,
  all,
  places,
  loading,
  bySpace,
  spaces,
  actions,
}: {
  query: string;
  custom: readonly CustomEmojiEntry[];
  standard: readonly EmojiEntry[];
  all: boolean;
  places: number;
  loading: boolean;
  bySpace: Record<Id, ExpressionPack>;
  spaces: Record<Id, Space>;
  actions: CellActions;
}) {
  const kept = useRef<(ResultItem | undefined)[]>([]);
  const searching = query !== '';
  const found = custom.length + standard.length;
  const drawnCustom = all ? custom : custom.slice(0, FIRST_RESULTS);
  const drawnStandard = all ? standard : standard.slice(0, FIRST_RESULTS - drawnCustom.length);
  const items: ResultItem[] = [
    ...drawnCustom.map((e) => ({ custom: e, from: packFrom(e, bySpace, spaces) })),
    ...drawnStandard.map((e) => ({ standard: e })),
  ];
  // Never fewer places than were built; those past the results keep their last emoji, hidden.
  const placed = kept.current;
  while (placed.length < places) placed.push(undefined);
  items.forEach((item, i) => (placed[i] = item));
  const cells = placed.map((item, i) => (
    <ResultCell
      key={i}
      standard={item?.standard}
      custom={item?.custom}
      from={item?.custom && item.from}
      hidden={i >= items.length}
      actions={actions}
    />
  ));
  return (
    <>
      {searching && found === 0 && !loading && <div className={css.message}>No emoji match “{query}”</div>}
      {placed.length > 0 && (
        <div className={css.grid} hidden={found === 0}>
          {cells}
        </div>
      )}
    </>
  );
});

export function EmojiPicker({ anchor, onPick, onClose, side = 'top', align = 'end', spaceId = null }: EmojiPickerProps) {
  const [query, setQuery] = useState('');
  const [hover, setHover] = useState<Hover>(null);
  const [data, retry] = useEmojiData();
  const bySpace = expressionStore((s) => s.bySpace);
  const spaces = appStore((s) => s.spaces);
  const spaceOrder = appStore((s) => s.spaceOrder);
  const [collapsed, toggle] = useCollapsedSections('emoji');
  const scroller = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  // The first category is built with the picker and the others right after
  // its first paint: opening it then paints the grid in view without building
  // some 1,900 buttons first.
  const allCategories = useAfterIdle(data.status === 'ready' ? 'ready' : null, 100) === 'ready';
  // Then, once idle again, the first screen of result places (hidden): the
  // first letter of a search fills them instead of building them.
  const resultPlaces = useAfterIdle(allCategories ? 'places' : null, 100) === 'places' ? FIRST_RESULTS : 0;
  const searching = query.trim() !== '';
  // A keystroke draws the results the box shows; the rest come when idle
  // (never while keystrokes follow each other with no idle moment between:
  // they are below the box's edge), or at once when the box is scrolled.
  const [scrolledFor, setScrolledFor] = useState<string | null>(null);
  const allResults = useAfterIdle(searching ? query : null) === query || scrolledFor === query;
  // "Frequently used" is always the first section. While searching the
  // sections are hidden: nothing to mark, and nothing to measure.
  const [active, pickSection] = useActiveSection(scroller, [data.status, allCategories], 'recent', !searching);

  const pick: Pick = (value, event) => {
    recordEmojiUse(value);
    onPick(value);
    if (!event.shiftKey) onClose();
  };
  const actions: CellActions = useRef({ pick, hover: setHover });
  actions.current = { pick, hover: setHover };

  const order = useMemo(() => packOrder(bySpace, spaceOrder, spaceId), [bySpace, spaceOrder, spaceId]);
  const packs = useSameList(order.filter((id) => bySpace[id].emojis.length > 0));
  const list = data.status === 'ready' ? data.list : null;
  const byGroup = list ? entriesByGroup(list) : null;
  const recent = useSameList(recentEmoji());

  const customResults = useMemo(
    () => (searching ? searchCustomEmoji(query, bySpace, spaceOrder, spaceId, 27) : []),
    [searching, query, bySpace, spaceOrder, spaceId],
  );
  const standardResults = useMemo(() => (searching && list ? searchEmoji(query, 120) : []), [searching, query, list]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || !searching) return;
    event.preventDefault();
    const first = customResults[0];
    if (first) pick(customEmojiToken(first), event);
    else if (standardResults[0]) pick(standardResults[0].e, event);
  };

  let rail: RailItem[] = [];
  if (!searching) {
    rail = [{ key: 'recent', label: 'Frequently used', icon: <Clock size={18} /> }];
    packs.forEach((id, i) => {
      const own = Boolean(bySpace[id].pack);
      const prevOwn = i > 0 && Boolean(bySpace[packs[i - 1]].pack);
      rail.push({
        key: id,
        label: packName(id, bySpace, spaces),
        icon: <PackIcon id={id} size={26} />,
        divider: i === 0 || (own && !prevOwn),
      });
    });
    emojiCategories.forEach((c, i) =>
      rail.push({ key: `std-${c.id}`, label: c.name, icon: <span className={css.railGlyph}>{c.icon}</span>, divider: i === 0 }),
    );
  }

  const body: ReactNode =
    data.status === 'error' ? (
      <div className={css.message} role="alert">
        <p>Emoji could not be loaded.</p>
        <button type="button" className={css.retry} onClick={retry}>
          Try again
        </button>
      </div>
    ) : (
      <>
        {(searching || resultPlaces > 0) && (
          <SearchResults
            query={searching ? query : ''}
            custom={customResults}
            standard={standardResults}
            all={allResults}
            places={resultPlaces}
            loading={data.status === 'loading'}
            bySpace={bySpace}
            spaces={spaces}
            actions={actions}
          />
        )}
        <div hidden={searching} className={css.sections}>
          <PickerSections
            recent={recent}
            packs={packs}
            bySpace={bySpace}
            spaces={spaces}
            byGroup={byGroup}
            allCategories={allCategories}
            collapsed={collapsed}
            toggle={toggle}
            actions={actions}
          />
        </div>
      </>
    );

  return (
    <Popover
      anchor={anchor}
      side={side}
      align={align}
      onClose={onClose}
      className={css.picker}
      size={PICKER_SIZE}
      rootProps={{ 'aria-label': 'Emoji picker', role: 'dialog' }}
      // The field takes the focus in the render that places the popover, and
      // the focus goes back where it was on close.
      autoFocus
    >
      <div className={css.top}>
        <input
          className={css.search}
          placeholder="Find an emoji"
          ref={field}
          value={query}
          spellCheck={false}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {data.status === 'loading' && (
          <div className={css.loading}>
            <Spinner size={18} />
          </div>
        )}
      </div>
      <div className={css.main}>
        {!searching && data.status !== 'error' && <SectionRail items={rail} active={active} onPick={pickSection} />}
        <div
          ref={scroller}
          className={css.scroll}
          onMouseLeave={() => setHover(null)}
          onScroll={() => searching && !allResults && setScrolledFor(query)}
        >
          {body}
        </div>
      </div>
      <div className={css.footer}>
        {hover ? (
          <>
            {hover.glyph}
            <span className={css.footLabel}>{hover.label}</span>
            {hover.from && <span className={css.footFrom}>{hover.from}</span>}
          </>
        ) : (
          <span className={css.hint}>Shift-click to pick several</span>
        )}
      </div>
    </Popover>
  );
}

export default EmojiPicker;
