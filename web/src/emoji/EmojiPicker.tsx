import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { Clock } from 'lucide-react';
import { Popover, type Align, type AnchorRect, type Side } from '../overlays';
import { expressionStore } from '../expressions/expressionStore';
import { customEmojiToken, packName, packOrder, searchCustomEmoji, type CustomEmojiEntry } from '../expressions/packs';
import { CustomEmoji } from '../markdown/CustomEmoji';
import { parseCustomEmoji } from '../markdown/markdown';
import { appStore } from '../stores/appStore';
import { isGlobalPack } from '../stores/constants';
import { Spinner } from '../ui/Indicators';
import { EmojiGlyph } from './EmojiGlyph';
import { emojiCategories, emojiData, loadEmojiData, searchEmoji, type EmojiEntry } from './emojiData';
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
  // The popover measures itself hidden first; an element is focusable only once shown.
  useEffect(() => {
    const frame = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  // The first category is built with the picker and the others right after
  // its first paint: opening it then paints the grid in view without building
  // some 1,900 buttons first.
  const [allCategories, setAllCategories] = useState(false);
  useEffect(() => {
    if (data.status !== 'ready' || allCategories) return;
    const show = () => setAllCategories(true);
    if (typeof requestIdleCallback === 'function') {
      const idle = requestIdleCallback(show, { timeout: 100 });
      return () => cancelIdleCallback(idle);
    }
    let task: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      task = setTimeout(show, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(task);
    };
  }, [data.status, allCategories]);
  const searching = query.trim() !== '';
  const [active, pickSection] = useActiveSection(scroller, [data.status, searching, allCategories]);

  const pick = (value: string, event: { shiftKey: boolean }) => {
    recordEmojiUse(value);
    onPick(value);
    if (!event.shiftKey) onClose();
  };

  const order = useMemo(() => packOrder(bySpace, spaceOrder, spaceId), [bySpace, spaceOrder, spaceId]);
  const packs = order.filter((id) => bySpace[id].emojis.length > 0);
  const list = data.status === 'ready' ? data.list : null;
  const byGroup = useMemo(() => {
    const groups = new Map<number, EmojiEntry[]>();
    for (const e of list ?? []) {
      const g = groups.get(e.group);
      if (g) g.push(e);
      else groups.set(e.group, [e]);
    }
    return groups;
  }, [list]);

  const customResults = searching ? searchCustomEmoji(query, bySpace, spaceOrder, spaceId, 27) : [];
  const standardResults = searching && data.status === 'ready' ? searchEmoji(query, 120) : [];

  const fromOf = (e: CustomEmojiEntry) =>
    spaces[e.spaceId] || isGlobalPack(e.spaceId) || bySpace[e.spaceId]?.pack
      ? `from ${packName(e.spaceId, bySpace, spaces)}`
      : null;

  const customCell = (e: CustomEmojiEntry, key: string) => (
    <button
      key={key}
      type="button"
      className={css.cell}
      aria-label={`:${e.name}:`}
      onMouseEnter={() =>
        setHover({
          glyph: <CustomEmoji id={e.id} name={e.name} className={css.footImage} />,
          label: `:${e.name}:`,
          from: fromOf(e),
        })
      }
      onClick={(event: MouseEvent) => pick(customEmojiToken(e), event)}
    >
      <CustomEmoji id={e.id} name={e.name} className={css.customImage} />
    </button>
  );

  const standardCell = (e: EmojiEntry, key: string) => (
    <button
      key={key}
      type="button"
      className={css.cell}
      aria-label={e.name}
      onMouseEnter={() => setHover({ glyph: <span className={css.footGlyph}>{e.e}</span>, label: `:${e.code}:`, from: null })}
      onClick={(event: MouseEvent) => pick(e.e, event)}
    >
      <span className={css.glyph}>{e.e}</span>
    </button>
  );

  const recent = recentEmoji();
  const rail: RailItem[] = [{ key: 'recent', label: 'Frequently used', icon: <Clock size={18} /> }];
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

  const section = (
    id: string,
    name: string,
    icon: ReactNode,
    count: number | undefined,
    cells: () => ReactNode,
    deferred = false,
  ) => {
    const isCollapsed = collapsed.has(id);
    return (
      <section key={id} data-section={id} className={deferred ? css.deferredSection : undefined}>
        <PickerSectionHeader name={name} icon={icon} collapsed={isCollapsed} onToggle={() => toggle(id)} count={count} />
        {!isCollapsed && <div className={css.grid}>{cells()}</div>}
      </section>
    );
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || !searching) return;
    event.preventDefault();
    const first = customResults[0];
    if (first) pick(customEmojiToken(first), event);
    else if (standardResults[0]) pick(standardResults[0].e, event);
  };

  let body: ReactNode;
  if (data.status === 'error') {
    body = (
      <div className={css.message} role="alert">
        <p>Emoji could not be loaded.</p>
        <button type="button" className={css.retry} onClick={retry}>
          Try again
        </button>
      </div>
    );
  } else if (searching) {
    body =
      customResults.length + standardResults.length === 0 ? (
        data.status === 'loading' ? null : (
          <div className={css.message}>No emoji match “{query}”</div>
        )
      ) : (
        <div className={css.grid}>
          {customResults.map((e) => customCell(e, `c${e.spaceId}:${e.id}`))}
          {standardResults.map((e) => standardCell(e, e.e))}
        </div>
      );
  } else {
    body = (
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
                onMouseEnter={() =>
                  custom &&
                  setHover({
                    glyph: <EmojiGlyph emoji={value} className={css.footImage} />,
                    label: `:${custom.name}:`,
                    from: null,
                  })
                }
                onClick={(event) => pick(value, event)}
              >
                <EmojiGlyph emoji={value} className={custom ? css.customImage : css.glyph} />
              </button>
            );
          }),
        )}
        {packs.map((id) =>
          section(id, packName(id, bySpace, spaces), <PackIcon id={id} size={16} />, bySpace[id].emojis.length, () =>
            bySpace[id].emojis.map((e) => customCell({ ...e, spaceId: id }, e.id)),
          ),
        )}
        {data.status === 'ready' &&
          (allCategories ? emojiCategories : emojiCategories.slice(0, 1)).map((c) => {
            const entries = byGroup.get(c.id) ?? [];
            return section(`std-${c.id}`, c.name, c.icon, entries.length, () => entries.map((e) => standardCell(e, e.e)), true);
          })}
      </>
    );
  }

  return (
    <Popover
      anchor={anchor}
      side={side}
      align={align}
      onClose={onClose}
      className={css.picker}
      rootProps={{ 'aria-label': 'Emoji picker', role: 'dialog' }}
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
        <div ref={scroller} className={css.scroll} onMouseLeave={() => setHover(null)}>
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
