// The quick switcher: a dialog that jumps to a channel, a conversation, a
// friend or a Space by a few typed letters. Its own lazily loaded module: the
// frame mounts it only while the navigation store's `quickSwitcherOpen` is set.
import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { AtSign, Hash, Search } from 'lucide-react';
import { layoutActions, layoutStore } from '../navigation/layoutStore';
import { catchFallenFocus, trapTab, useFocusReturn } from '../overlays/focus';
import { portalGuard } from '../overlays/portalGuard';
import { LayerContext, useLayer } from '../overlays/useLayer';
import { appStore } from '../stores/appStore';
import { Avatar } from '../ui/Avatar';
import { Kbd } from '../ui/Indicators';
import { joinClasses } from '../ui/joinClasses';
import { SpaceIcon } from '../ui/SpaceIcon';
import { switcherItems, switcherResults, type SwitcherIcon, type SwitcherItem } from './switcher';
import css from './QuickSwitcher.module.css';

const close = () => layoutActions.setQuickSwitcher(false);

function ItemIcon({ icon }: { icon: SwitcherIcon }) {
  if (icon.kind === 'channel') return <Hash size={16} aria-hidden="true" />;
  if (icon.kind === 'space') return <SpaceIcon space={icon.space} size={20} radius={6} />;
  const { user } = icon;
  return (
    <Avatar
      name={icon.name}
      url={user?.avatarUrl}
      color={user?.avatarColor}
      size={20}
      status={icon.status}
      ringColor="var(--bg-elevated)"
    />
  );
}

/** The quick switcher. No props; closing it clears `quickSwitcherOpen`. */
export default function QuickSwitcher() {
  // A snapshot: what arrives while the switcher is open changes neither the list nor its unread marks.
  const [items] = useState(() => switcherItems(appStore.getState(), layoutStore.getState().lastChannelBySpace));
  const [input, setInput] = useState('');
  const [selected, setSelected] = useState(0);
  const results = useMemo(() => switcherResults(items, input), [items, input]);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  // Set by the arrow keys: the selection they move to is scrolled into view; one the pointer made is in view already.
  const revealSelection = useRef(false);
  // A choice sends the keyboard to the place chosen, not back to where the switcher was opened.
  const chosen = useRef(false);

  const layer = useLayer(
    'modal',
    () => panelRef.current,
    {
      onEscape: close,
      onKeyDown: (e) => {
        if (panelRef.current) trapTab(e, panelRef.current);
      },
    },
    true,
    true,
  );
  useFocusReturn(panelRef, { letGo: () => chosen.current });
  useLayoutEffect(() => inputRef.current?.focus(), []);

  useLayoutEffect(() => {
    if (!revealSelection.current) return;
    revealSelection.current = false;
    listRef.current?.children[selected]?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  const choose = (item: SwitcherItem) => {
    chosen.current = true;
    close();
    item.run();
    // The place chosen draws in this task; its composer, when it has one, then takes the keyboard.
    setTimeout(() => catchFallenFocus());
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (results.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      revealSelection.current = true;
      setSelected((selected + step + results.length) % results.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      const item = results[selected];
      if (item) choose(item);
    }
  };

  const current = results[selected];
  return createPortal(
    <LayerContext.Provider value={layer}>
      <div
        className={css.scrim}
        {...portalGuard({
          // Only a press on the scrim itself closes: toasts float above it. Its
          // focus change is held back: the press would otherwise land, once the
          // switcher is gone, on what lay under it, and take the keyboard there.
          onMouseDown: (e) => {
            if (e.target !== e.currentTarget) return;
            e.preventDefault();
            close();
          },
        })}
      >
        <div
          ref={panelRef}
          className={css.panel}
          role="dialog"
          aria-modal="true"
          aria-label="Quick switcher"
          onKeyDown={onKeyDown}
          // A press anywhere in the panel (a result, the footer) leaves the keyboard in the input; a click on a result still opens it.
          onMouseDown={(e) => {
            if (e.target !== inputRef.current) e.preventDefault();
          }}
        >
          <div className={css.inputRow}>
            <Search size={18} aria-hidden="true" className={css.searchIcon} />
            <input
              ref={inputRef}
              className={css.input}
              type="text"
              role="combobox"
              aria-expanded="true"
              aria-autocomplete="list"
              aria-controls="qs-results"
              aria-activedescendant={current ? `qs-${current.key}` : undefined}
              placeholder="Where would you like to go?"
              aria-label="Where would you like to go?"
              autoComplete="off"
              spellCheck={false}
              value={input}
              onChange={(e) => {
                setInput(e.target.value);
                setSelected(0);
              }}
            />
          </div>
          <div className={css.section} id="qs-section">
            {input ? 'Results' : 'Recent & unread'}
          </div>
          <div ref={listRef} className={css.list} id="qs-results" role="listbox" aria-labelledby="qs-section">
            {results.map((item, i) => (
              <button
                key={item.key}
                id={`qs-${item.key}`}
                type="button"
                role="option"
                tabIndex={-1}
                aria-selected={i === selected}
                className={joinClasses(css.option, i === selected && css.selected, item.unread && css.unread)}
                data-kind={item.kind}
                onPointerMove={() => {
                  if (i !== selected) setSelected(i);
                }}
                onClick={() => choose(item)}
              >
                <span className={css.icon}>
                  <ItemIcon icon={item.icon} />
                </span>
                <span className={css.label}>{item.label}</span>
                {item.hint ? <span className={css.hint}>{item.hint}</span> : null}
                {item.kind === 'friend' ? <AtSign size={13} aria-hidden="true" className={css.friendMark} /> : null}
              </button>
            ))}
          </div>
          {results.length === 0 ? <div className={css.empty}>{`Nothing matches “${input}”.`}</div> : null}
          <div className={css.footer}>
            <span className={css.keys}>
              <Kbd>↑</Kbd>
              <Kbd>↓</Kbd> navigate
            </span>
            <span className={css.keys}>
              <Kbd>Enter</Kbd> open
            </span>
            <span className={joinClasses(css.keys, css.filters)}>
              Type <Kbd>#</Kbd>
              <Kbd>@</Kbd>
              <Kbd>*</Kbd> to filter channels, people, Spaces
            </span>
          </div>
        </div>
      </div>
    </LayerContext.Provider>,
    document.body,
  );
}
