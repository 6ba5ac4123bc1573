import { useId, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { joinClasses } from '../ui/joinClasses';
import { closeMenu, isSelectable, menuKey, menuPosition, useMenu, type MenuItem, type OpenMenu } from './menu';
import { layoutSize, layoutViewport } from './zoom';
import { useFocusReturn } from './focus';
import { useLayer } from './useLayer';
import { portalGuard } from './portalGuard';
import css from './Menu.module.css';

const OFFSCREEN: CSSProperties = { left: -10000, top: -10000, visibility: 'hidden' };

function select(item: MenuItem): void {
  // Close first: what the item opens (a dialog, another menu) must not find
  // this menu still on the layer stack.
  closeMenu();
  item.onSelect?.();
}

function OpenMenuView({ open }: { open: OpenMenu }) {
  const ref = useRef<HTMLDivElement>(null);
  const [active, setActive] = useState<number | null>(open.active);
  const itemIds = useId();
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);

  // A press elsewhere puts the focus where the pointer went; the menu must not
  // pull it back to the element it was opened from.
  const pressedOutside = useRef(false);

  useLayer('menu', () => ref.current, {
    onEscape: () => closeMenu(),
    onPointerOutside: () => {
      pressedOutside.current = true;
      closeMenu();
    },
  });

  // The menu takes the focus while open; keyboard users get it back on what
  // they opened the menu from, unless something else (the chosen item's
  // action, say) has taken it meanwhile. A menu that replaces another sees
  // the focus already given back, and so inherits the same element.
  useFocusReturn(ref, { letGo: () => pressedOutside.current });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setActive(open.active);
    const size = layoutSize(el);
    setPos(menuPosition(open, size.width, size.height, layoutViewport()));
  }, [open]);

  // Focus once placed: while it is measured off-screen the menu is hidden, and
  // a browser does not focus a hidden element.
  const placed = pos !== null;
  useLayoutEffect(() => {
    if (placed) ref.current?.focus({ preventScroll: true });
  }, [placed]);

  useLayoutEffect(() => {
    const close = () => closeMenu();
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, []);

  const onKeyDown = (e: React.KeyboardEvent) => {
    const r = menuKey(open.items, active, e.key);
    if (r.type === 'none') return;
    e.preventDefault();
    e.stopPropagation();
    if (r.type === 'move') setActive(r.active);
    else if (r.type === 'select') select(open.items[r.index]);
    else closeMenu();
  };

  return (
    <div
      ref={ref}
      role="menu"
      tabIndex={-1}
      aria-activedescendant={active === null ? undefined : `${itemIds}-${active}`}
      className={css.menu}
      style={pos ? { left: pos.x, top: pos.y } : OFFSCREEN}
      onKeyDown={onKeyDown}
      {...portalGuard({ onContextMenu: (e) => e.preventDefault() })}
    >
      {open.items.map((item, i) => {
        const kind = item.kind ?? 'item';
        if (kind === 'separator') return <div key={i} role="separator" className={css.separator} />;
        if (kind === 'header')
          return (
            <div key={i} className={css.header} role="presentation">
              {item.label}
            </div>
          );
        const enabled = isSelectable(item);
        return (
          <div
            key={i}
            id={`${itemIds}-${i}`}
            role="menuitem"
            aria-disabled={item.disabled || undefined}
            data-active={active === i ? '' : undefined}
            className={joinClasses(css.item, item.danger && css.danger, item.disabled && css.disabled)}
            onPointerEnter={enabled ? () => setActive(i) : undefined}
            onPointerLeave={enabled ? () => setActive(null) : undefined}
            onClick={enabled ? () => select(item) : undefined}
          >
            {item.icon ? <span className={css.icon}>{item.icon}</span> : null}
            <span className={css.label}>{item.label}</span>
            {item.shortcut ? <span className={css.shortcut}>{item.shortcut}</span> : null}
          </div>
        );
      })}
    </div>
  );
}

/** Renders the one open context menu; mounted once by the root. */
export function MenuLayer() {
  const open = useMenu((s) => s.open);
  if (!open) return null;
  // A fresh view per opening: it is measured off-screen from scratch.
  return createPortal(<OpenMenuView key={open.id} open={open} />, document.body);
}
