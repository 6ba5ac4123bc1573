// Rail, section headers, pack icons and the collapse/active-section hooks,
// shared by the emoji picker and the sticker picker.
import { useCallback, useEffect, useRef, useState, type DependencyList, type ReactNode, type RefObject } from 'react';
import { ChevronDown } from 'lucide-react';
import { looseKeys } from '../persist/keys';
import { expressionStore } from '../expressions/expressionStore';
import { appStore } from '../stores/appStore';
import { SpaceIcon } from '../ui/SpaceIcon';
import { joinClasses } from '../ui/joinClasses';
import { radioGroupKeyDown, radioTabIndex } from '../ui/radioGroup';
import css from './picker.module.css';

export interface RailItem {
  key: string;
  label: string;
  icon: ReactNode;
  divider?: boolean;
}

/**
 * The column of pack buttons beside the picker's list. It is one Tab stop,
 * on the pack in view: the arrows (Home, End) move the focus along it and show
 * the pack they reach, as a click does.
 */
export function SectionRail({
  items,
  active,
  onPick,
}: {
  items: readonly RailItem[];
  active: string | null;
  onPick: (key: string) => void;
}) {
  const at = items.findIndex((item) => item.key === active);
  return (
    <nav className={css.rail} aria-label="Packs" onKeyDown={radioGroupKeyDown(at, (index) => onPick(items[index].key), 'button')}>
      {items.map((item, index) => (
        <div key={item.key} className={css.railItem}>
          {item.divider && <div className={css.railDivider} />}
          <button
            type="button"
            className={joinClasses(css.railButton, active === item.key && css.railActive)}
            data-tip={item.label}
            data-tip-side="right"
            aria-label={item.label}
            aria-current={active === item.key || undefined}
            tabIndex={radioTabIndex(index, at)}
            onClick={() => onPick(item.key)}
          >
            {item.icon}
          </button>
        </div>
      ))}
    </nav>
  );
}

export function PickerSectionHeader({
  name,
  icon,
  collapsed,
  onToggle,
  count,
}: {
  name: string;
  icon: ReactNode;
  collapsed: boolean;
  onToggle: () => void;
  count?: number;
}) {
  return (
    <button type="button" className={css.sectionHeader} aria-expanded={!collapsed} onClick={onToggle}>
      <span className={css.sectionIcon}>{icon}</span>
      <span className={css.sectionName}>{name}</span>
      {collapsed && count !== undefined && <span className={css.sectionCount}>{count}</span>}
      <ChevronDown size={14} className={joinClasses(css.chevron, collapsed && css.chevronCollapsed)} aria-hidden />
    </button>
  );
}

export function PackIcon({ id, size = 20 }: { id: string; size?: number }) {
  const space = appStore((s) => s.spaces[id]);
  const iconUrl = expressionStore((s) => s.bySpace[id]?.pack?.iconUrl);
  if (space) return <SpaceIcon space={space} size={size} radius={Math.round(size / 3)} />;
  return <img className={css.packImage} src={iconUrl || '/icon.svg'} width={size} height={size} alt="" draggable={false} />;
}

function readCollapsed(kind: 'emoji' | 'sticker'): Set<string> {
  try {
    const list: unknown = JSON.parse(localStorage.getItem(looseKeys.collapsed(kind)) ?? '[]');
    if (Array.isArray(list)) return new Set(list.filter((v): v is string => typeof v === 'string'));
  } catch {
    // Unreadable: nothing collapsed.
  }
  return new Set();
}

export function useCollapsedSections(kind: 'emoji' | 'sticker'): [ReadonlySet<string>, (id: string) => void] {
  const [set, setSet] = useState(() => readCollapsed(kind));
  const toggle = useCallback(
    (id: string) => {
      setSet((old) => {
        const next = new Set(old);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        try {
          localStorage.setItem(looseKeys.collapsed(kind), JSON.stringify([...next]));
        } catch {
          // Not kept; the picker still shows the change.
        }
        return next;
      });
    },
    [kind],
  );
  return [set, toggle];
}

/**
 * The section the scroll box shows at its top: the last element marked with
 * `data-section` whose top is at most 12 px below the box's top. A rail pick
 * wins until the user turns the wheel or moves a finger on the box. `first`
 * names the section the box shows when it opens (at its top): the rail's
 * mark is then drawn by the open's own render, not by a second render of
 * everything after the box has been measured. While `shown` is false (the
 * sections hidden) nothing is measured: a measure would lay the hidden box
 * out and draw everything again for a mark no one sees.
 */
export function useActiveSection(
  box: RefObject<HTMLElement | null>,
  deps: DependencyList,
  first: string | null = null,
  shown = true,
): [string | null, (id: string) => void] {
  const [active, setActive] = useState<string | null>(first);
  const pinned = useRef(false);

  const measure = useCallback(() => {
    const el = box.current;
    if (!el || pinned.current) return;
    const top = el.getBoundingClientRect().top;
    const sections = el.querySelectorAll<HTMLElement>('[data-section]');
    let current = sections[0]?.dataset.section ?? null;
    for (const s of Array.from(sections)) if (s.getBoundingClientRect().top - top <= 12) current = s.dataset.section ?? current;
    setActive(current);
  }, [box]);

  useEffect(() => {
    const el = box.current;
    if (!el || !shown) return;
    const unpin = () => {
      pinned.current = false;
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    el.addEventListener('wheel', unpin, { passive: true });
    el.addEventListener('touchmove', unpin, { passive: true });
    return () => {
      el.removeEventListener('scroll', measure);
      el.removeEventListener('wheel', unpin);
      el.removeEventListener('touchmove', unpin);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [measure, shown, ...deps]);

  const pick = useCallback(
    (id: string) => {
      const el = box.current;
      const target = el?.querySelector<HTMLElement>(`[data-section="${CSS.escape(id)}"]`);
      pinned.current = true;
      setActive(id);
      if (el && target) el.scrollTop += target.getBoundingClientRect().top - el.getBoundingClientRect().top;
    },
    [box],
  );
  return [active, pick];
}
