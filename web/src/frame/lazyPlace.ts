// A place's component loaded as its own chunk. The entry module then holds
// only what the sign-in form and the splash need: parsing and compiling the
// signed-in screens would otherwise come before the first frame of every
// start. The first screen after READY (the chat view and its composer) starts
// loading as soon as the frame mounts, while the gateway connects, so it is
// normally in before the data is; places shown later (voice, calls, peek
// cards, encryption) load once READY is applied and the page is idle, so
// their parsing does not hold up the first channel list; places opened by a
// person (the emoji picker) load on first use. A place that wraps content
// (the drop zone around a sidebar row) is never lazy: its content would be
// missing until the code came, or remounted under a click when it did.
import { createElement, lazy, Suspense, type ComponentType } from 'react';

type Loader = () => Promise<unknown>;

/** When a place's chunk loads if nothing has rendered it yet. */
export type PlaceLoad = 'withFrame' | 'whenIdle' | 'onUse';

const preloads: Record<Exclude<PlaceLoad, 'onUse'>, Set<Loader>> = { withFrame: new Set(), whenIdle: new Set() };

export interface LazyPlaceOptions {
  /** Default `whenIdle`: after READY, when the page has nothing else to do. */
  load?: PlaceLoad;
}

export function lazyPlace<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { load: when = 'whenIdle' }: LazyPlaceOptions = {},
): ComponentType<P> {
  let pending: Promise<{ default: ComponentType<P> }> | null = null;
  const start = () =>
    (pending ??= load().then(
      (component) => ({ default: component }),
      (err: unknown) => {
        // A failed chunk load may succeed on the next render: do not keep the failure.
        pending = null;
        throw err;
      },
    ));
  const Lazy = lazy(start);
  if (when !== 'onUse') preloads[when].add(start);
  function LazyPlace(props: P) {
    return createElement(Suspense, { fallback: null }, createElement(Lazy as ComponentType<P>, props));
  }
  return LazyPlace;
}

/** Starts loading every place registered to come at `when`. */
export function preloadLazyPlaces(when: Exclude<PlaceLoad, 'onUse'>): void {
  for (const start of preloads[when]) start().catch(() => {});
}

/** `preloadLazyPlaces('whenIdle')` at the page's next idle moment (at most 2 s away); returns a cancel. */
export function preloadWhenIdle(): () => void {
  if (typeof requestIdleCallback === 'function') {
    const handle = requestIdleCallback(() => preloadLazyPlaces('whenIdle'), { timeout: 2000 });
    return () => cancelIdleCallback(handle);
  }
  const timer = setTimeout(() => preloadLazyPlaces('whenIdle'), 200);
  return () => clearTimeout(timer);
}
