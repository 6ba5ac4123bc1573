// A place's component loaded as its own chunk. The entry module then holds
// only what the sign-in form and the splash need: parsing and compiling the
// signed-in screens would otherwise come before the first frame of every
// start. Places the frame shows after READY (chat, composer, voice) start
// loading as soon as the frame mounts, while the gateway connects, so they
// are normally in before the data is; places opened by a person (the emoji
// picker) load on first use. A place that wraps content (the drop zone around
// a sidebar row) is never lazy: its content would be missing until the code
// came, or remounted under a click when it did.
// The place is drawn from state, not through Suspense: React holds back the
// content that replaces a Suspense fallback for up to 300 ms after the
// fallback was shown, so every first open of a lazy place (the emoji picker)
// waited for that throttle after its code had come.
import { createElement, useEffect, useState, type ComponentType } from 'react';

type Loader = () => Promise<unknown>;

const preloads = new Set<Loader>();

export interface LazyPlaceOptions {
  /** Load with the frame (default) or only when first rendered. */
  preload?: boolean;
}

export function lazyPlace<P extends object>(
  load: () => Promise<ComponentType<P>>,
  { preload = true }: LazyPlaceOptions = {},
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
  if (preload) preloads.add(start);
  function LazyPlace(props: P) {
    const [failure, setFailure] = useState<{ error: unknown } | null>(null);
    const [, setLoaded] = useState(false);
    useEffect(() => {
      if (loaded) return;
      let live = true;
      start().then(
        () => live && setLoaded(true),
        (error: unknown) => live && setFailure({ error }),
      );
      return () => {
        live = false;
      };
    }, []);
    // As a lazy component does, a failed load goes to the nearest error boundary.
    if (failure) throw failure.error;
    return loaded ? createElement(loaded, props) : null;
  }
  return LazyPlace;
}
/** Starts loading every place registered to come with the frame. */
export function preloadLazyPlaces(): void {
  for (const start of preloads) start().catch(() => {});
}
