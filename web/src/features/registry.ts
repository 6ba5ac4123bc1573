// The page's one wiring point between features. Each feature registers one
// object (its realtime handlers, the actions it offers, and its start and
// sign-out steps) under its name; the session, the dispatch table and the
// REST actions reach it through here, so no feature imports another.
//
// A feature not registered yet, one rule everywhere:
// - `feature(name)` is for reacting to what happened (a dispatch event, READY,
//   boot, sign-out): it answers undefined and the caller leaves that feature
//   out. A feature that is not there holds nothing to update, so skipping it
//   is exact, like an unknown event.
// - `requireFeature(name)` is for asking a feature to do something for the
//   user (open a channel, send a message or a typing signal): it throws.
//   Pretending to have sent or opened something would be worse than an error.
//
// This module imports only types, so any module can register without cycles.
import type { Feature, FeatureName } from './contracts';

/** The order in which start and sign-out steps run. */
export const featureNames: readonly FeatureName[] = [
  'navigation',
  'gateway',
  'messages',
  'drafts',
  'readMarkers',
  'notifications',
  'encryption',
  'voice',
  'soundboard',
  'calls',
  'appAudio',
  'expressions',
  'watch',
  'music',
  'reminders',
  'media',
  'gameActivity',
  'autoAway',
  'updater',
];

const registered: { [K in FeatureName]?: Feature<K> } = {};
const started = new Set<FeatureName>();
let readySeen = false;

/**
 * Calls `run`; a throw, or a rejection of the promise it returns, goes to
 * `onError` and never to the caller. For steps of one feature that must not
 * stop the steps of the others.
 */
export function callSafely(run: () => unknown, onError: (error: unknown) => void): void {
  try {
    const result = run();
    if (result && typeof (result as Promise<unknown>).catch === 'function') (result as Promise<unknown>).catch(onError);
  } catch (error) {
    onError(error);
  }
}

/** Register a feature (replacing one of the same name); returns a function that takes it out again. */
export function registerFeature<K extends FeatureName>(name: K, value: Feature<K>): () => void {
  (registered as Record<K, Feature<K>>)[name] = value;
  // Registered after READY already happened: start now.
  if (readySeen && !started.has(name)) start(name);
  return () => {
    if (registered[name] === value) delete registered[name];
  };
}

/** The registered feature, or undefined: for reacting to what happened. */
export function feature<K extends FeatureName>(name: K): Feature<K> | undefined {
  return registered[name] as Feature<K> | undefined;
}

/** The registered feature; throws when there is none: for actions asked of it. */
export function requireFeature<K extends FeatureName>(name: K): Feature<K> {
  const value = feature(name);
  if (!value) throw new Error(`The ${name} feature is not registered`);
  return value;
}

function start(name: FeatureName): void {
  const value = registered[name];
  if (!value?.startAfterReady) return;
  started.add(name);
  callSafely(
    () => value.startAfterReady!(),
    (err) => console.warn('[gateway] start failed', name, err),
  );
}

/** Whether a READY was applied on this page (never cleared). */
export function hasSeenReady(): boolean {
  return readySeen;
}

/** A READY is being applied: answers whether one was applied before on this page. */
export function noteReady(): boolean {
  const before = readySeen;
  readySeen = true;
  return before;
}

/** After READY is applied: start every registered feature that has not started yet, once per page. */
export function startFeaturesOnce(): void {
  readySeen = true;
  for (const name of featureNames) if (!started.has(name)) start(name);
}

/**
 * Sign-out: every feature forgets what it keeps for the signed-in user beyond
 * the data store (outbox, drafts, encryption state, caches), so nothing carries
 * over to the next account. A failing step does not stop the others; resolves
 * when all settled.
 */
export async function clearFeaturesOnSignOut(): Promise<void> {
  const pending: Promise<unknown>[] = [];
  for (const name of featureNames) {
    const value = registered[name];
    if (!value?.clearOnSignOut) continue;
    const warn = (err: unknown) => console.warn('[gateway] sign-out clear failed', name, err);
    try {
      pending.push(Promise.resolve(value.clearOnSignOut()).catch(warn));
    } catch (err) {
      warn(err);
    }
  }
  await Promise.all(pending);
}

/** Test and benchmark helper: the next READY counts as the page's first again (starts stay done). */
export function forgetReadyForTests(): void {
  readySeen = false;
}

/** Test helper: forget every registration, the started flags and READY. */
export function resetFeaturesForTests(): void {
  for (const name of featureNames) delete registered[name];
  started.clear();
  readySeen = false;
}
