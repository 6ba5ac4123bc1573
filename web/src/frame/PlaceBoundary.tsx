// Keeps a render error inside the place that threw it: the rest of the frame
// (Spaces bar, sidebar, other places) stays usable. A region shows a short
// failure line with "Try again"; a layer (overlay, popout) draws nothing.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import css from './PlaceBoundary.module.css';

interface Props {
  /** Names the place in the log line. */
  place: string;
  /** Layers render nothing on failure rather than the failure line. */
  layer?: boolean;
  /** A change in any of these (the channel shown, say) mounts the place afresh. */
  resetKeys?: readonly unknown[];
  children: ReactNode;
}

interface State {
  failed: boolean;
  /** Reset keys seen when the error was caught. */
  failedKeys: readonly unknown[] | undefined;
}

const noKeys: readonly unknown[] = [];

function sameKeys(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, i) => Object.is(value, b[i]));
}

export class PlaceBoundary extends Component<Props, State> {
  state: State = { failed: false, failedKeys: undefined };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (state.failed && state.failedKeys !== undefined && !sameKeys(state.failedKeys, props.resetKeys ?? noKeys)) {
      return { failed: false, failedKeys: undefined };
    }
    return null;
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    console.error(`[frame] ${this.props.place} failed`, error);
    this.setState({ failedKeys: this.props.resetKeys ?? noKeys });
  }

  private retry = () => this.setState({ failed: false, failedKeys: undefined });

  render() {
    if (!this.state.failed) return this.props.children;
    if (this.props.layer) return null;
    return (
      <div className={css.failed} role="alert" data-failed-place={this.props.place}>
        <span>Something went wrong</span>
        <button type="button" className={css.retry} onClick={this.retry}>
          Try again
        </button>
      </div>
    );
  }
}
