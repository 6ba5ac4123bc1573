// A place's component loaded as its own chunk. The entry module then holds
// only what the sign-in form and the splash need: parsing and compiling the
// signed-in screens would otherwise come before the first frame of every
// start. The first screen after READY (the chat view and its composer) starts
// loading once the frame's first paint is out; places shown later (voice,
// calls, peek cards, encryption) load once READY is applied and the page is
// idle, so their parsing does not hold up the first channel list; places
// opened by a person (the emoji picker) load on first use, at once. Starting
// a load inserts the chunk's style sheets and module preloads into the
// document, which in the task that draws the frame would only delay its paint
// (the chunk never arrives in time for that paint anyway). A place that wraps content
// (the drop zone around a sidebar row) is never lazy: its content would be
// missing until the code came, or remounted under a click when it did.
// The place is drawn from state, not through Suspense: React holds back the
// content that replaces a Suspense fallback for up to 300 ms after the
// fallback was shown, so every first open of a lazy place (the emoji picker)
// waited for that throttle after its code had come.
import { createElement, useEffect, useState, type ComponentType } from 'react';
import { afterNextPaint, whenIdle } from '../ui/afterNextPaint';
import { getSlot, type SlotName } from './slots';

type Loader = () => Promise<unknown>;

/** When a place's chunk loads if nothing has rendered it yet. */
export type PlaceLoad = 'withFrame' | 'whenIdle' | 'onUse';

const preloads: Record<Exclude<PlaceLoad, 'onUse'>, Set<Loader>> = { withFrame: new Set(), whenIdle: new Set() };
/** Each lazy place's load, by the component that draws it. */
const loaders = new WeakMap<object, Loader>();

export interface LazyPlaceOptions {
  /** Default `whenIdle`: after READY, when the page has nothing else to do. */
  load?: PlaceLoad;
}

export function lazyPlace<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { load: when = 'whenIdle' }: LazyPlaceOptions = {},
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const start = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (err: unknown) => {
        // A failed chunk load may succeed on the next render: do not keep the failure.
        pending = null;
        throw err;
      },
    ));
  if (when !== 'onUse') preloads[when].add(start);
  function LazyPlace(props: P) {
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    const [, setLoaded] = useState(false);
    const drawn = loaded !== null;
    useEffect(() => {
      if (loaded) {
        // The code came between this render and its effect (another place's
        // load of the same chunk, an idle preload): nothing else would draw it.
        if (!drawn) setLoaded(true);
        return;
      }
      let live = true;
      const begin = () => {
        if (!live) return;
        start().then(
          () => live && setLoaded(true),
          (error: unknown) => live && setFailure({ error }),
        );
      };
      if (when === 'onUse') begin();
      else afterNextPaint(begin);
      return () => {
        live = false;
      };
    }, [drawn]);
    // As a lazy component does, a failed load goes to the nearest error boundary.
    if (failure) throw failure.error;
    return loaded ? createElement(loaded, props) : null;
  }
  loaders.set(LazyPlace, start);
  return LazyPlace;
}

/** `preloadLazyPlaces('withFrame')` once the next frame is painted. */
export function preloadAfterPaint(): void {
  afterNextPaint(() => preloadLazyPlaces('withFrame'));
}

/** Starts loading every place registered to come at `when`. */
export function preloadLazyPlaces(when: Exclude<PlaceLoad, 'onUse'>): void {
  for (const start of preloads[when]) start().catch(() => {});
}

/** `preloadLazyPlaces('whenIdle')` at the page's next idle moment (at most 2 s away); returns a cancel. */
export function preloadWhenIdle(): () => void {
  return whenIdle(() => preloadLazyPlaces('whenIdle'));
}

/** Starts loading the place `name` if it is lazy and not in yet; resolves once it is in. */
export function loadPlace(name: SlotName): Promise<void> {
  const place = getSlot(name);
  const load = place && loaders.get(place);
  return load ? load().then(() => {}) : Promise.resolve();
}

/**
 * Handlers for the button that opens a place loaded on use: the pointer
 * coming over it or the focus coming to it starts the place's load, some
 * hundreds of milliseconds before the click would. Nothing loads before
 * that, and a place that is not lazy (or not filled) is left alone.
 */
export function opensPlace(name: SlotName): { onPointerEnter: () => void; onFocus: () => void } {
  // A failure is not kept: the place's first render tries again and reports it.
  const start = () => void loadPlace(name).catch(() => {});
  return { onPointerEnter: start, onFocus: start };
}
