import { Search } from 'lucide-react';
import { layoutActions } from '../navigation/layoutStore';
import { Kbd } from '../ui/Indicators';
import css from './frame.module.css';

/** The title bar's centre: opens the quick switcher. */
export function JumpToButton() {
  return (
    <button
      type="button"
      className={css.jumpTo}
      aria-label="Quick switcher"
      data-no-drag=""
      onClick={() => layoutActions.setQuickSwitcher(true)}
    >
      <Search size={14} aria-hidden="true" />
      <span className={css.jumpToText}>Jump to…</span>
      <Kbd>Ctrl K</Kbd>
    </button>
  );
}
